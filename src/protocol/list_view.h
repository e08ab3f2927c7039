// A list result read only to be printed, as JSON or as the listing: its
// texts stay where they are in the frame, and the records are views of them.
// Printing a view gives the same text as decoding the frame into the records
// and printing those, at a fraction of the cost: no string, vector or record
// of its own per value, and a reader that knows the one shape it takes.
//
// Only a result in the plain form an app writes is read this way: member
// names exactly as the records spell them, each once per object, values of
// the records' types (null where the records take it), texts valid UTF-8,
// numbers that fit, no `error`, and the type "list_secrets_result". Anything
// else, a syntax error included, is left to the records, which give the
// same text or the error; read() then says no.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/framing.h"
#include "json/json.h"
#include "protocol/messages.h"

namespace vestrane::protocol {

struct SecretFieldView {
    std::string_view Key;
    std::string_view Label;
    std::string_view Type;
    std::string_view Value;
    std::string_view BlobID;
    std::string_view Preview;
    static constexpr auto jsonFields() {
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
        return std::make_tuple(field("id", &SecretSummaryView::ID), field("name", &SecretSummaryView::Name),
                               field("provider", &SecretSummaryView::Provider),
                               field("tags", &SecretSummaryView::Tags),
                               field("fields", &SecretSummaryView::Fields, Omit::WhenEmpty),
                               field("created_at", &SecretSummaryView::CreatedAt),
                               field("updated_at", &SecretSummaryView::UpdatedAt));
    }
};

struct ListSecretsResultView {
    std::string_view Type;
    std::string_view RequestID;
    std::string_view Status;
    std::optional<std::span<const SecretSummaryView>> Secrets;
    std::int64_t Total = 0;
    std::optional<ProtocolError> Error;  // always empty: a result with one is not read as a view
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &ListSecretsResultView::Type),
                               field("request_id", &ListSecretsResultView::RequestID),
                               field("status", &ListSecretsResultView::Status),
                               field("secrets", &ListSecretsResultView::Secrets, Omit::WhenEmpty),
                               field("total", &ListSecretsResultView::Total),
                               field("error", &ListSecretsResultView::Error, Omit::WhenEmpty));
    }
};

namespace detail {

// Whether view type V stands for record type R: the same members, names and
// omission rules in the same order, texts as views, lists as spans of views.
template <class R, class V>
constexpr bool viewOf() {
    if constexpr (std::is_same_v<R, V>) {
        return true;
    } else if constexpr (std::is_same_v<R, std::string>) {
        return std::is_same_v<V, std::string_view>;
    } else if constexpr (json::IsOptional<R>::value && json::IsOptional<V>::value) {
        return viewOf<typename R::value_type, typename V::value_type>();
    } else if constexpr (json::IsVector<R>::value && json::IsSpan<V>::value) {
        return viewOf<typename R::value_type, std::remove_const_t<typename V::element_type>>();
    } else if constexpr (json::Record<R> && json::Record<V>) {
        constexpr auto r = R::jsonFields();
        constexpr auto v = V::jsonFields();
        if constexpr (std::tuple_size_v<decltype(r)> != std::tuple_size_v<decltype(v)>) {
            return false;
        } else {
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                return ((std::get<I>(r).name == std::get<I>(v).name && std::get<I>(r).omit == std::get<I>(v).omit &&
                         viewOf<std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(r).ptr))>,
                                std::remove_cvref_t<decltype(std::declval<V&>().*(std::get<I>(v).ptr))>>()) &&
                        ...);
            }(std::make_index_sequence<std::tuple_size_v<decltype(r)>>{});
        }
    } else {
        return false;
    }
}

}  // namespace detail

static_assert(detail::viewOf<ListSecretsResultMessage, ListSecretsResultView>(),
              "the view must print as the records do");

// A list result's payload and the views read from it.
class ListResultView {
public:
    // Texts from this long on are read by two threads: the text is cut into
    // stretches between secrets, which the two take in turn.
    static constexpr std::size_t kSplitFrom = 512 << 10;
    // Lists of this many secrets or more are written by two threads at once.
    static constexpr std::size_t kSplitWriteFrom = 1000;

    explicit ListResultView(std::unique_ptr<FramePayload> payload);
    ~ListResultView();
    ListResultView(const ListResultView&) = delete;
    ListResultView& operator=(const ListResultView&) = delete;

    // Who reads the text: the scanner, a reader by hand that knows the
    // plain form as apps write it and nothing else, then the parser where
    // the scanner finds anything it does not know; or only one of the two.
    // Both read the same views from what they both take.
    enum class Reader { Any, Scanner, Parser };

    // Reads the payload; false when it is not in the plain form (see the top
    // of this file), and the records are to be read from it instead. A text
    // of `splitFrom` bytes or more is read by two threads.
    bool read(std::size_t splitFrom = kSplitFrom, Reader reader = Reader::Any);
    // The result, its list made one first where it was read in stretches.
    const ListSecretsResultView& result();
    // The payload back, untouched, for the records.
    std::unique_ptr<FramePayload> takePayload() { return std::move(m_payload); }

    // Writes the result as encodeValue() does in the indented style, to the
    // byte. From `splitFrom` secrets on, two threads make the text of the
    // list, block by block, and the payload is given back to the system as
    // its texts are written: once written, the view is spent.
    void writeIndented(json::JsonSink& sink, std::size_t splitFrom = kSplitWriteFrom);

private:
    // Where a secret's lists lie in a part's tags and fields, which may still
    // move while the text is read; the spans are made at the end.
    struct Places {
        std::size_t tagsFirst = 0;
        std::size_t tagsCount = 0;
        std::size_t fieldsFirst = 0;
        std::size_t fieldsCount = 0;
    };
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    // What one reader fills, from a stretch of the text.
    struct Part {
        std::vector<std::string_view> tags;
        std::vector<SecretFieldView> fields;
        std::vector<SecretSummaryView> secrets;
        std::vector<Places> places;
        // Texts that had escapes, unescaped by the parser, kept here; wiped
        // at the end like any other copy of a payload.
        std::vector<Chunk> arena;
        // The size of a block of kept texts: no escape makes a text longer,
        // so a short text needs no more than its own size.
        std::size_t chunkSize = 64 << 10;

        ~Part();
        // Back to empty, the kept texts wiped.
        void drop();
        void reserveFor(std::size_t bytes);
        std::string_view keep(std::string_view text);
        // Room for `n` bytes more of kept text; commit() keeps what was
        // written there.
        char* room(std::size_t n);
        void commit(std::size_t n) { arena.back().used += n; }
        // The secrets' spans, once the lists no longer move.
        void makeSpans();
    };

    // The secrets read after the cuts put after the head's, in one list.
    void mergeParts();
    std::size_t secretCount() const;
    const SecretSummaryView& secretAt(std::size_t i) const;
    // Where the texts of `secret` begin in the payload; null when none is there.
    const char* firstText(const SecretSummaryView& secret) const;
    bool readWhole(std::string_view text);
    bool readSplit(std::string_view text, const std::vector<std::size_t>& cuts);
    bool scan(std::string_view text, const std::vector<std::size_t>& cuts);
    // Back to nothing read, for the other reader.
    void reset();
    // The stretches' secrets dropped, when the head reader did not find
    // itself between two secrets at the first cut.
    void dropParts();

    std::unique_ptr<FramePayload> m_payload;
    Part m_head;
    // The secrets after each cut, when the text is read by two threads.
    std::unique_ptr<Part[]> m_parts;
    std::size_t m_partCount = 0;
    bool m_merged = true;
    ListSecretsResultView m_result;

    friend struct ListViewHandler;
    friend class ListViewScanner;
};

}  // namespace vestrane::protocol
