// A list result printed straight from its frame's text, as JSON or as the
// listing, to the same bytes as its records would print, at a fraction of
// the cost: no record, string or tree is made of it.
//
// Only a result in the plain form an app writes is printed this way:
// member names exactly as the records spell them, each once per object,
// values of the records' types (null where the records take it), texts of
// valid UTF-8, numbers that fit, no `error`, and the type
// "list_secrets_result". A first pass over the whole text checks that
// (json/scanner.h), and prints nothing; anything else is left to the
// records, which give the same text or the error. The second pass reads one
// secret at a time into a small set of views used again for the next, and
// prints it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "json/json.h"
#include "output/writer.h"
#include "protocol/framing.h"

namespace vestrane::output {

// A secret's field and a secret as the second pass reads them: the records'
// members, names and omission rules in the records' order (checked in
// list_printer.cpp), texts as views, lists as spans.
struct SecretFieldView {
    std::string_view Key;
    std::string_view Label;
    std::string_view Type;
    std::string_view Value;
    std::string_view BlobID;
    std::string_view Preview;
    static constexpr auto jsonFields() {
        using json::field;
        using json::Omit;
        return std::make_tuple(field("key", &SecretFieldView::Key), field("label", &SecretFieldView::Label),
                               field("type", &SecretFieldView::Type),
                               field("value", &SecretFieldView::Value, Omit::WhenEmpty),
                               field("blob_id", &SecretFieldView::BlobID, Omit::WhenEmpty),
                               field("preview", &SecretFieldView::Preview, Omit::WhenEmpty));
    }
};

struct SecretSummaryView {
    std::string_view ID;
    std::string_view Name;
    std::string_view Provider;
    std::optional<std::span<const std::string_view>> Tags;
    std::optional<std::span<const SecretFieldView>> Fields;
    std::int64_t CreatedAt = 0;
    std::int64_t UpdatedAt = 0;
    static constexpr auto jsonFields() {
        using json::field;
        using json::Omit;
        return std::make_tuple(field("id", &SecretSummaryView::ID), field("name", &SecretSummaryView::Name),
                               field("provider", &SecretSummaryView::Provider),
                               field("tags", &SecretSummaryView::Tags),
                               field("fields", &SecretSummaryView::Fields, Omit::WhenEmpty),
                               field("created_at", &SecretSummaryView::CreatedAt),
                               field("updated_at", &SecretSummaryView::UpdatedAt));
    }
};

class ListPrinter {
public:
    // A printer of `payload` when it holds a list result in the plain form
    // (see the top of this file), the payload taken; otherwise null, and the
    // payload is left where it was, untouched, for the records.
    static std::unique_ptr<ListPrinter> take(std::unique_ptr<protocol::FramePayload>& payload);
    ~ListPrinter();
    ListPrinter(const ListPrinter&) = delete;
    ListPrinter& operator=(const ListPrinter&) = delete;

    // What PrintJSON prints for the records; flushes and returns the
    // writer's failure.
    base::Status printJSON(Writer& out);
    // What PrintSecretList prints for the records.
    void printTable(Writer& out, Writer& err, std::int64_t offset, std::int64_t limit);

    // Each printing reads the payload once and gives its pages back to the
    // system behind it: a printer prints once.

private:
    ListPrinter() = default;
    struct Reader;
    bool check(std::string_view text);
    // Calls each(view) for every secret of the list, in order.
    template <class Each>
    void eachSecret(Each&& each);

    std::unique_ptr<protocol::FramePayload> m_payload;
    std::unique_ptr<Reader> m_reader;
    std::string m_type;
    std::string m_requestID;
    std::string m_status;
    std::int64_t m_total = 0;
    // The `[` of the list of secrets when it holds any; null otherwise.
    const char* m_list = nullptr;
};

}  // namespace vestrane::output
