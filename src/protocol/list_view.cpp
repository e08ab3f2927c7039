#include "protocol/list_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include "base/wipe.h"

namespace vestrane::protocol {

namespace {

using boost::json::error_code;

// The member names of a record, in its order.
template <class V>
constexpr auto namesOf() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      V::jsonFields());
}

constexpr auto kResultNames = namesOf<ListSecretsResultView>();
constexpr auto kSecretNames = namesOf<SecretSummaryView>();
constexpr auto kFieldNames = namesOf<SecretFieldView>();

// Members by their place in the record.
enum ResultMember { kType, kRequestID, kStatus, kSecrets, kTotal, kError };
enum SecretMember { kID, kName, kProvider, kTags, kFields, kCreatedAt, kUpdatedAt };
static_assert(kResultNames[kType] == "type" && kResultNames[kSecrets] == "secrets" && kResultNames[kError] == "error");
static_assert(kSecretNames[kTags] == "tags" && kSecretNames[kFields] == "fields" &&
              kSecretNames[kUpdatedAt] == "updated_at");

// Where the reader is: the containers open around the next value.
enum class Ctx : std::uint8_t { None, Result, Secrets, Secret, Tags, Fields, Field };

template <std::size_t N>
int memberIndex(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// The parser's handler: fills the views, or stops the parser at the first
// thing outside the plain form.
struct ListViewHandler : detail::ParserLimits {
    ListViewHandler(ListResultView& view, std::string_view text)
        : v(view), begin(text.data()), end(text.data() + text.size()) {}

    ListResultView& v;
    const char* begin;
    const char* end;
    // Nothing in the plain form nests deeper than a field of a secret.
    std::array<Ctx, 6> ctx{};
    std::array<std::uint32_t, 6> named{};  // per open object: the members named so far
    std::size_t depth = 0;
    int member = -1;  // the member of the innermost object whose value comes next
    // A text with escapes comes in pieces: what is before the first escape,
    // then the rest unescaped by the parser.
    std::string pieces;

    bool decline(error_code& ec) {
        ec = boost::json::error::exception;
        return false;
    }
    bool open(Ctx c) {
        ctx[depth] = c;
        named[depth] = 0;
        ++depth;
        member = -1;
        return true;
    }
    // None before the first container: a text that is a bare value.
    Ctx inner() const { return depth == 0 ? Ctx::None : ctx[depth - 1]; }
    // A text as the records hold it. The parser lets only valid UTF-8
    // through (the records replace invalid bytes; such a text is left to
    // them), so it stays as it is.
    std::string_view text(std::string_view s) {
        if (!pieces.empty()) {
            pieces.append(s);
            const std::string_view kept = v.keep(pieces);
            pieces.clear();
            return kept;
        }
        return (s.data() >= begin && s.data() < end) ? s : v.keep(s);
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (depth == 0) return open(Ctx::Result);
        if (inner() == Ctx::Secrets) {
            v.m_secrets.emplace_back();
            v.m_places.emplace_back();
            return open(Ctx::Secret);
        }
        if (inner() == Ctx::Fields) {
            v.m_fields.emplace_back();
            return open(Ctx::Field);
        }
        return decline(ec);
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth;
        member = -1;
        return true;
    }
    bool on_array_begin(error_code& ec) {
        if (depth == 0) return decline(ec);
        if (inner() == Ctx::Result && member == kSecrets) {
            v.m_result.Secrets.emplace();
            return open(Ctx::Secrets);
        }
        if (inner() == Ctx::Secret && member == kTags) {
            v.m_secrets.back().Tags.emplace();
            v.m_places.back().tagsFirst = v.m_tags.size();
            return open(Ctx::Tags);
        }
        if (inner() == Ctx::Secret && member == kFields) {
            v.m_secrets.back().Fields.emplace();
            v.m_places.back().fieldsFirst = v.m_fields.size();
            return open(Ctx::Fields);
        }
        return decline(ec);
    }
    bool on_array_end(std::size_t, error_code&) {
        if (inner() == Ctx::Tags) {
            auto& p = v.m_places.back();
            p.tagsCount = v.m_tags.size() - p.tagsFirst;
        } else if (inner() == Ctx::Fields) {
            auto& p = v.m_places.back();
            p.fieldsCount = v.m_fields.size() - p.fieldsFirst;
        }
        --depth;
        member = -1;
        return true;
    }

    bool on_key_part(boost::json::string_view, std::size_t, error_code& ec) { return decline(ec); }
    bool on_key(boost::json::string_view k, std::size_t, error_code& ec) {
        const std::string_view name(k.data(), k.size());
        switch (inner()) {
            case Ctx::Result: member = memberIndex(kResultNames, name); break;
            case Ctx::Secret: member = memberIndex(kSecretNames, name); break;
            case Ctx::Field: member = memberIndex(kFieldNames, name); break;
            default: return decline(ec);
        }
        // A name the records would match another way, or not at all, or a
        // member named twice: the records know what to make of it.
        if (member < 0) return decline(ec);
        const std::uint32_t bit = std::uint32_t(1) << member;
        if (named[depth - 1] & bit) return decline(ec);
        named[depth - 1] |= bit;
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, error_code&) {
        pieces.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view sv, std::size_t, error_code& ec) {
        const std::string_view s(sv.data(), sv.size());
        std::string_view* slot = nullptr;
        switch (inner()) {
            case Ctx::Tags: v.m_tags.push_back(text(s)); return true;
            case Ctx::Result: {
                auto& r = v.m_result;
                slot = member == kType        ? &r.Type
                       : member == kRequestID ? &r.RequestID
                       : member == kStatus    ? &r.Status
                                              : nullptr;
                break;
            }
            case Ctx::Secret: {
                auto& p = v.m_secrets.back();
                slot = member == kID ? &p.ID : member == kName ? &p.Name : member == kProvider ? &p.Provider : nullptr;
                break;
            }
            case Ctx::Field: {
                auto& f = v.m_fields.back();
                std::string_view* const slots[] = {&f.Key, &f.Label, &f.Type, &f.Value, &f.BlobID, &f.Preview};
                slot = slots[member];
                break;
            }
            default: break;
        }
        if (!slot) return decline(ec);
        *slot = text(s);
        return true;
    }

    bool on_number_part(boost::json::string_view, error_code&) { return true; }
    bool integer(std::int64_t n, error_code& ec) {
        std::int64_t* slot = nullptr;
        if (inner() == Ctx::Result && member == kTotal) {
            slot = &v.m_result.Total;
        } else if (inner() == Ctx::Secret && member == kCreatedAt) {
            slot = &v.m_secrets.back().CreatedAt;
        } else if (inner() == Ctx::Secret && member == kUpdatedAt) {
            slot = &v.m_secrets.back().UpdatedAt;
        }
        if (!slot) return decline(ec);
        *slot = n;
        return true;
    }
    bool on_int64(std::int64_t n, boost::json::string_view, error_code& ec) { return integer(n, ec); }
    bool on_uint64(std::uint64_t n, boost::json::string_view, error_code& ec) {
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return decline(ec);
        return integer(static_cast<std::int64_t>(n), ec);
    }
    bool on_double(double, boost::json::string_view, error_code& ec) { return decline(ec); }
    bool on_bool(bool, error_code& ec) { return decline(ec); }
    // A null member leaves its field as it was: empty, since each is named once.
    bool on_null(error_code& ec) {
        if (inner() == Ctx::Result || inner() == Ctx::Secret || inner() == Ctx::Field) return true;
        return decline(ec);
    }
    bool on_comment_part(boost::json::string_view, error_code& ec) { return decline(ec); }
    bool on_comment(boost::json::string_view, error_code& ec) { return decline(ec); }
};

ListResultView::ListResultView(std::unique_ptr<FramePayload> payload) : m_payload(std::move(payload)) {}

ListResultView::~ListResultView() {
    for (auto& c : m_arena) base::wipe(c.data.get(), c.used);
}

std::string_view ListResultView::keep(std::string_view text) {
    if (m_arena.empty() || m_arena.back().size - m_arena.back().used < text.size()) {
        Chunk c;
        c.size = std::max<std::size_t>(text.size(), 64 << 10);
        c.data.reset(new char[c.size]);
        m_arena.push_back(std::move(c));
    }
    Chunk& c = m_arena.back();
    char* at = c.data.get() + c.used;
    std::memcpy(at, text.data(), text.size());
    c.used += text.size();
    return {at, text.size()};
}

bool ListResultView::read() {
    const std::string_view text = m_payload->text();
    // Room for as many records as the text can plausibly hold, so that the
    // lists seldom move; pages never written to cost nothing.
    m_secrets.reserve(text.size() / 256);
    m_places.reserve(text.size() / 256);
    m_fields.reserve(text.size() / 128);
    m_tags.reserve(text.size() / 64);
    // The records' parser with one setting more: invalid UTF-8 is an error.
    boost::json::parse_options options = detail::parseOptions();
    options.allow_invalid_utf8 = false;
    boost::json::basic_parser<ListViewHandler> parser(options, *this, text);
    error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used < text.size() || m_result.Type != ListSecretsResultMessage::kType) return false;
    for (std::size_t i = 0; i < m_secrets.size(); ++i) {
        SecretSummaryView& s = m_secrets[i];
        const Places& p = m_places[i];
        if (s.Tags) s.Tags = std::span<const std::string_view>(m_tags.data() + p.tagsFirst, p.tagsCount);
        if (s.Fields) s.Fields = std::span<const SecretFieldView>(m_fields.data() + p.fieldsFirst, p.fieldsCount);
    }
    if (m_result.Secrets) m_result.Secrets = std::span<const SecretSummaryView>(m_secrets);
    return true;
}

}  // namespace vestrane::protocol
