#include "output/list_printer.h"

#include <array>
#include <type_traits>
#include <vector>

#include "json/scanner.h"
#include "output/formatter.h"
#include "protocol/messages.h"

namespace vestrane::output {

namespace {

using protocol::ListSecretsResultMessage;

// The member names of a record, in its order.
template <class R>
constexpr auto namesOf() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      R::jsonFields());
}

constexpr auto kResultNames = namesOf<ListSecretsResultMessage>();
constexpr auto kSecretNames = namesOf<SecretSummaryView>();
constexpr auto kFieldNames = namesOf<SecretFieldView>();

// Members by their place in the record.
enum ResultMember { kType, kRequestID, kStatus, kSecrets, kTotal, kError };
enum SecretMember { kID, kName, kProvider, kTags, kFields, kCreatedAt, kUpdatedAt };

template <class R, std::size_t I>
using MemberType = std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(R::jsonFields()).ptr))>;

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
                         viewOf<MemberType<R, I>, MemberType<V, I>>()) &&
                        ...);
            }(std::make_index_sequence<std::tuple_size_v<decltype(r)>>{});
        }
    } else {
        return false;
    }
}

static_assert(viewOf<protocol::SecretSummary, SecretSummaryView>(), "a secret's view must print as its record does");
static_assert(kSecretNames[kTags] == "tags" && kSecretNames[kFields] == "fields" &&
              kSecretNames[kUpdatedAt] == "updated_at");

// The result itself is printed member by member below, as its record is.
template <std::size_t I, class T>
constexpr bool member(std::string_view name, json::Omit omit) {
    constexpr auto f = std::get<I>(ListSecretsResultMessage::jsonFields());
    return f.name == name && f.omit == omit && std::is_same_v<MemberType<ListSecretsResultMessage, I>, T>;
}
static_assert(std::tuple_size_v<decltype(ListSecretsResultMessage::jsonFields())> == 6 &&
                  member<kType, std::string>("type", json::Omit::Never) &&
                  member<kRequestID, std::string>("request_id", json::Omit::Never) &&
                  member<kStatus, std::string>("status", json::Omit::Never) &&
                  member<kSecrets, std::optional<std::vector<protocol::SecretSummary>>>("secrets",
                                                                                         json::Omit::WhenEmpty) &&
                  member<kTotal, std::int64_t>("total", json::Omit::Never) &&
                  member<kError, std::optional<protocol::ProtocolError>>("error", json::Omit::WhenEmpty),
              "the printer writes the list result's members as its record declares them");

}  // namespace

// The views of one secret and what they show: texts of the payload, or
// unescaped here. Used again for every secret.
struct ListPrinter::Reader {
    std::vector<std::string_view> tags;
    std::vector<SecretFieldView> fields;
    json::UnescapedTexts texts;

    // Reads the secret at its `{` into `s`, whose views last until the next.
    bool secret(json::PlainScanner& in, SecretSummaryView& s) {
        texts.clear();
        tags.clear();
        fields.clear();
        s = SecretSummaryView();
        bool hasTags = false;
        bool hasFields = false;
        const bool ok = in.members(kSecretNames, [&](int m) {
            switch (m) {
                case kID: return in.textOrNull(s.ID, texts);
                case kName: return in.textOrNull(s.Name, texts);
                case kProvider: return in.textOrNull(s.Provider, texts);
                case kTags:
                    if (!in.at('[')) return in.null();
                    hasTags = true;
                    return in.elements([&] {
                        std::string_view t;
                        if (!in.at('"') || !in.text(t, texts)) return false;
                        tags.push_back(t);
                        return true;
                    });
                case kFields:
                    if (!in.at('[')) return in.null();
                    hasFields = true;
                    return in.elements([&] {
                        if (!in.at('{')) return false;
                        SecretFieldView f;
                        std::string_view* const slots[] = {&f.Key, &f.Label, &f.Type, &f.Value, &f.BlobID, &f.Preview};
                        if (!in.members(kFieldNames, [&](int k) { return in.textOrNull(*slots[k], texts); })) {
                            return false;
                        }
                        fields.push_back(f);
                        return true;
                    });
                case kCreatedAt: return in.integerOrNull(s.CreatedAt);
                default: return in.integerOrNull(s.UpdatedAt);
            }
        });
        // Spans once the lists no longer move.
        if (hasTags) s.Tags = std::span<const std::string_view>(tags);
        if (hasFields) s.Fields = std::span<const SecretFieldView>(fields);
        return ok;
    }
};

ListPrinter::~ListPrinter() = default;

std::unique_ptr<ListPrinter> ListPrinter::take(std::unique_ptr<protocol::FramePayload>& payload) {
    std::unique_ptr<ListPrinter> printer(new ListPrinter);
    printer->m_reader = std::make_unique<Reader>();
    if (!printer->check(payload->text())) return nullptr;
    printer->m_payload = std::move(payload);
    return printer;
}

// The first pass: every secret read, none kept; the result's other members
// kept, copied, since they are printed before the list.
bool ListPrinter::check(std::string_view text) {
    json::PlainScanner in(text.data(), text.data() + text.size());
    Reader& r = *m_reader;
    in.space();
    if (!in.at('{')) return false;
    auto keep = [&](std::string& to) {
        std::string_view t;
        if (!in.textOrNull(t, r.texts)) return false;
        to = t;
        return true;
    };
    const bool ok = in.members(kResultNames, [&](int m) {
        switch (m) {
            case kType: return keep(m_type);
            case kRequestID: return keep(m_requestID);
            case kStatus: return keep(m_status);
            case kSecrets: {
                if (!in.at('[')) return in.null();
                const char* const list = in.position();
                bool any = false;
                SecretSummaryView s;
                if (!in.elements([&] {
                        any = true;
                        return in.at('{') && r.secret(in, s);
                    })) {
                    return false;
                }
                m_list = any ? list : nullptr;
                return true;
            }
            case kTotal: return in.integerOrNull(m_total);
            default: return in.null();  // an error record is the records' to show
        }
    });
    r.texts.clear();
    return ok && in.atEnd() && m_type == ListSecretsResultMessage::kType;
}

// The second pass, over the list the first one found plain. The secret's
// views are printed before the next is read, and each secret's texts lie
// in the payload before the next secret, or among the unescaped texts: the
// pages behind the reader hold nothing that is still to be printed.
template <class Each>
void ListPrinter::eachSecret(Each&& each) {
    if (!m_list) return;
    const std::string_view text = m_payload->text();
    json::PlainScanner in(m_list, text.data() + text.size());
    Reader& r = *m_reader;
    SecretSummaryView s;
    in.elements([&] {
        if (!in.at('{') || !r.secret(in, s)) return false;  // not so: the first pass read it
        each(s);
        m_payload->releaseBefore(in.position());
        return true;
    });
    r.texts.clear();
}

base::Status ListPrinter::printJSON(Writer& out) {
    JsonToWriter sink(out);
    json::JsonWriter w(json::Style::Indented, &sink);
    w.beginObject();
    w.plainMember(kResultNames[kType], m_type);
    w.plainMember(kResultNames[kRequestID], m_requestID);
    w.plainMember(kResultNames[kStatus], m_status);
    if (m_list) {
        w.plainKey(kResultNames[kSecrets]);
        w.beginArray();
        eachSecret([&](const SecretSummaryView& s) { json::encodeValue(w, s); });
        w.endArray();
    }
    w.plainKey(kResultNames[kTotal]);
    w.integer(m_total);
    w.endObject();
    w.finish();
    out << '\n';
    return out.flush();
}

void ListPrinter::printTable(Writer& out, Writer& err, std::int64_t offset, std::int64_t limit) {
    if (!m_list) {
        out << "No secrets found.\n";
        return;
    }
    std::size_t count = 0;
    eachSecret([&](const SecretSummaryView& s) { PrintSecretEntry(out, s, offset, count++); });
    PrintListFooter(err, count, m_total, offset, limit);
}

}  // namespace vestrane::output
