#include "protocol/list_view.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include "base/side_task.h"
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
    // With a result, reads the whole result; without one, a list of secrets:
    // those after the split of a text read in two.
    ListViewHandler(ListResultView::Part& into, ListSecretsResultView* result, std::string_view text)
        : v(into), r(result), begin(text.data()), end(text.data() + text.size()) {}

    ListResultView::Part& v;
    ListSecretsResultView* r;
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
    // Whether the last thing read closed a secret: where the input stops
    // there, the parser is between two secrets of the list.
    bool closedSecret = false;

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
        if (depth == 0) return r ? open(Ctx::Result) : decline(ec);
        if (inner() == Ctx::Secrets) {
            v.secrets.emplace_back();
            v.places.emplace_back();
            return open(Ctx::Secret);
        }
        if (inner() == Ctx::Fields) {
            v.fields.emplace_back();
            return open(Ctx::Field);
        }
        return decline(ec);
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth;
        member = -1;
        closedSecret = inner() == Ctx::Secrets;
        return true;
    }
    bool on_array_begin(error_code& ec) {
        if (depth == 0) return r ? decline(ec) : open(Ctx::Secrets);
        if (inner() == Ctx::Result && member == kSecrets) {
            r->Secrets.emplace();
            return open(Ctx::Secrets);
        }
        if (inner() == Ctx::Secret && member == kTags) {
            v.secrets.back().Tags.emplace();
            v.places.back().tagsFirst = v.tags.size();
            return open(Ctx::Tags);
        }
        if (inner() == Ctx::Secret && member == kFields) {
            v.secrets.back().Fields.emplace();
            v.places.back().fieldsFirst = v.fields.size();
            return open(Ctx::Fields);
        }
        return decline(ec);
    }
    bool on_array_end(std::size_t, error_code&) {
        if (inner() == Ctx::Tags) {
            auto& p = v.places.back();
            p.tagsCount = v.tags.size() - p.tagsFirst;
        } else if (inner() == Ctx::Fields) {
            auto& p = v.places.back();
            p.fieldsCount = v.fields.size() - p.fieldsFirst;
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
        closedSecret = false;
        return true;
    }
    bool on_string(boost::json::string_view sv, std::size_t, error_code& ec) {
        const std::string_view s(sv.data(), sv.size());
        std::string_view* slot = nullptr;
        switch (inner()) {
            case Ctx::Tags: v.tags.push_back(text(s)); return true;
            case Ctx::Result: {
                slot = member == kType        ? &r->Type
                       : member == kRequestID ? &r->RequestID
                       : member == kStatus    ? &r->Status
                                              : nullptr;
                break;
            }
            case Ctx::Secret: {
                auto& p = v.secrets.back();
                slot = member == kID ? &p.ID : member == kName ? &p.Name : member == kProvider ? &p.Provider : nullptr;
                break;
            }
            case Ctx::Field: {
                auto& f = v.fields.back();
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

    bool on_number_part(boost::json::string_view, error_code&) {
        closedSecret = false;
        return true;
    }
    bool integer(std::int64_t n, error_code& ec) {
        std::int64_t* slot = nullptr;
        if (inner() == Ctx::Result && member == kTotal) {
            slot = &r->Total;
        } else if (inner() == Ctx::Secret && member == kCreatedAt) {
            slot = &v.secrets.back().CreatedAt;
        } else if (inner() == Ctx::Secret && member == kUpdatedAt) {
            slot = &v.secrets.back().UpdatedAt;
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

ListResultView::~ListResultView() = default;

ListResultView::Part::~Part() { drop(); }

void ListResultView::Part::drop() {
    for (auto& c : arena) base::wipe(c.data.get(), c.used);
    arena.clear();
    tags.clear();
    fields.clear();
    secrets.clear();
    places.clear();
}

void ListResultView::Part::reserveFor(std::size_t bytes) {
    // Room for as many records as the text can plausibly hold, so that the
    // lists seldom move; pages never written to cost nothing.
    secrets.reserve(bytes / 256);
    places.reserve(bytes / 256);
    fields.reserve(bytes / 128);
    tags.reserve(bytes / 64);
}

std::string_view ListResultView::Part::keep(std::string_view text) {
    if (arena.empty() || arena.back().size - arena.back().used < text.size()) {
        Chunk c;
        c.size = std::max<std::size_t>(text.size(), 64 << 10);
        c.data.reset(new char[c.size]);
        arena.push_back(std::move(c));
    }
    Chunk& c = arena.back();
    char* at = c.data.get() + c.used;
    std::memcpy(at, text.data(), text.size());
    c.used += text.size();
    return {at, text.size()};
}

void ListResultView::Part::makeSpans() {
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        SecretSummaryView& s = secrets[i];
        const Places& p = places[i];
        if (s.Tags) s.Tags = std::span<const std::string_view>(tags.data() + p.tagsFirst, p.tagsCount);
        if (s.Fields) s.Fields = std::span<const SecretFieldView>(fields.data() + p.fieldsFirst, p.fieldsCount);
    }
}

namespace {

// The records' parser with one setting more: invalid UTF-8 is an error.
boost::json::parse_options viewParseOptions() {
    boost::json::parse_options options = detail::parseOptions();
    options.allow_invalid_utf8 = false;
    return options;
}

// Commas that may stand between two secrets, cutting `text` into about
// kStretches stretches: the end of one secret and the start of the next as
// apps write them. Only guesses, which the reader of the first stretch
// confirms.
constexpr std::size_t kStretches = 12;
std::vector<std::size_t> cutsOf(std::string_view text) {
    static constexpr std::string_view kBetween = "},{\"id\":";
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < kStretches; ++k) {
        const std::size_t from = std::max(text.size() / kStretches * k, cuts.empty() ? 0 : cuts.back() + 1);
        const std::size_t at = text.find(kBetween, from);
        if (at == std::string_view::npos) break;
        cuts.push_back(at + 1);
    }
    return cuts;
}

}  // namespace

bool ListResultView::read(std::size_t splitFrom) {
    const std::string_view text = m_payload->text();
    bool ok = false;
    const std::vector<std::size_t> cuts = text.size() >= splitFrom ? cutsOf(text) : std::vector<std::size_t>();
    m_head.reserveFor(text.size());
    ok = cuts.empty() ? readWhole(text) : readSplit(text, cuts);
    if (!ok || m_result.Type != ListSecretsResultMessage::kType) return false;
    m_head.makeSpans();
    for (std::size_t k = 0; k < m_partCount; ++k) {
        Part& part = m_parts[k];
        part.makeSpans();
        m_head.secrets.insert(m_head.secrets.end(), part.secrets.begin(), part.secrets.end());
    }
    if (m_result.Secrets) m_result.Secrets = std::span<const SecretSummaryView>(m_head.secrets);
    return true;
}

bool ListResultView::readWhole(std::string_view text) {
    boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_head, &m_result, text);
    error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size();
}

// The text up to the first cut is read here; the stretch after each cut
// (from the cut + 1 to the next cut, the last one to the end of the list)
// is read as a list of secrets of its own, the two threads taking the
// stretches in turn. When the reader of the first stretch finds itself
// right after a secret at the first cut, between two secrets, the stretches
// follow on each from the one before, and it goes on after the list;
// otherwise (the guess fell elsewhere) it reads on from the cut itself,
// and the stretches are dropped.
bool ListResultView::readSplit(std::string_view text, const std::vector<std::size_t>& cuts) {
    m_partCount = cuts.size();
    m_parts = std::make_unique<Part[]>(m_partCount);
    std::vector<char> partOk(m_partCount, 0);
    std::size_t lastUsed = 0;  // how much of the last stretch is the list's
    std::atomic<std::size_t> next{0};
    auto readPart = [&](std::size_t k) {
        const std::size_t from = cuts[k] + 1;
        const bool last = k + 1 == m_partCount;
        const std::string_view stretch = text.substr(from, (last ? text.size() : cuts[k + 1]) - from);
        m_parts[k].reserveFor(stretch.size());
        boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_parts[k], nullptr, text);
        error_code ec;
        if (parser.write_some(true, "[", 1, ec) != 1 || ec) return;
        const std::size_t used = parser.write_some(last ? false : true, stretch.data(), stretch.size(), ec);
        if (ec) return;
        if (last) {
            lastUsed = used;
            partOk[k] = parser.done();
        } else {
            partOk[k] = used == stretch.size() && parser.write_some(false, "]", 1, ec) == 1 && !ec && parser.done();
        }
    };
    auto readParts = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < m_partCount;) readPart(k);
    };
    base::SideTask side(readParts);
    boost::json::basic_parser<ListViewHandler> parser(viewParseOptions(), m_head, &m_result, text);
    error_code ec;
    const std::size_t at = cuts.front();
    const std::size_t used = parser.write_some(true, text.data(), at, ec);
    const auto& h = parser.handler();
    const bool between = !ec && used == at && h.closedSecret && h.depth == 2;
    if (between) {
        readParts();
    } else {
        next.store(m_partCount);  // the second thread stops after the stretch in hand
    }
    side.join();
    if (!between) {
        for (std::size_t k = 0; k < m_partCount; ++k) m_parts[k].drop();
        m_partCount = 0;
        if (ec || used != at) return false;
        return parser.write_some(false, text.data() + at, text.size() - at, ec) == text.size() - at && !ec;
    }
    // Each stretch is exactly what this reader would have read next: the
    // secrets up to the next cut, the last up to the end of the list.
    for (const char ok : partOk) {
        if (!ok) return false;
    }
    const std::string_view after = text.substr(cuts.back() + 1 + lastUsed);
    if (parser.write_some(true, "]", 1, ec) != 1 || ec) return false;
    return parser.write_some(false, after.data(), after.size(), ec) == after.size() && !ec;
}

const char* ListResultView::firstText(const SecretSummaryView& secret) const {
    const std::string_view payload = m_payload->text();
    const char* first = nullptr;
    auto see = [&](std::string_view t) {
        if (t.data() >= payload.data() && t.data() < payload.data() + payload.size() && (!first || t.data() < first)) {
            first = t.data();
        }
    };
    see(secret.ID);
    see(secret.Name);
    see(secret.Provider);
    if (secret.Tags) {
        for (const auto& t : *secret.Tags) see(t);
    }
    if (secret.Fields) {
        for (const auto& f : *secret.Fields) {
            for (const auto t : {f.Key, f.Label, f.Type, f.Value, f.BlobID, f.Preview}) see(t);
        }
    }
    return first;
}

void ListResultView::writeIndented(JsonSink& sink, std::size_t splitFrom) {
    const ListSecretsResultView& result = m_result;
    const std::size_t count = result.Secrets ? result.Secrets->size() : 0;
    JsonWriter w(Style::Indented, &sink);
    if (count < std::max<std::size_t>(splitFrom, 2)) {
        encodeValue(w, result);
        w.finish();
        return;
    }
    const std::span<const SecretSummaryView> secrets = *result.Secrets;
    // The list goes in blocks of secrets: this thread takes them from the
    // front and writes them out, the second from the back and keeps their
    // text, until they meet; whichever runs faster does more.
    const std::size_t block = std::clamp<std::size_t>(count / 16, 1, 64);
    const std::size_t blocks = (count + block - 1) / block;
    auto blockStart = [&](std::size_t b) { return firstText(secrets[std::min(b * block, count - 1)]); };
    auto writeBlock = [&](JsonWriter& to, std::size_t b) {
        for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i) encodeValue(to, secrets[i]);
    };
    std::mutex claims;
    std::size_t front = 0;       // the next block this thread takes
    std::size_t back = blocks;   // the last block the second thread took
    std::vector<std::string> kept(blocks);
    // Pages go back in runs of this much, or more.
    constexpr std::ptrdiff_t kReleaseRun = 256 << 10;
    base::SideTask side([&] {
        const char* keptTo = nullptr;  // where the payload not given back ends, past the last block
        for (;;) {
            std::size_t b = 0;
            {
                const std::lock_guard<std::mutex> lock(claims);
                if (back <= front + 1) return;  // leaves the front block to this thread
                b = --back;
            }
            JsonWriter bw(Style::Indented);
            bw.continueAt(2);  // as it follows the block before it inside the result's list
            // Room for the text in one go: the indented text of a list is
            // some 1.6 times as long as the payload's.
            const char* start = blockStart(b);
            const char* end = b + 1 < blocks ? blockStart(b + 1) : nullptr;
            if (start && end > start) bw.reserve(static_cast<std::size_t>(end - start) / 4 * 7 + 4096);
            writeBlock(bw, b);
            kept[b] = bw.take();
            // The texts of the blocks from this one on are written: give
            // back their pages, but for the last block's, whose end is not known.
            if (!start) continue;
            if (!keptTo) {
                keptTo = start;
            } else if (keptTo - start >= kReleaseRun) {
                m_payload->releaseBetween(start, keptTo);
                keptTo = start;
            }
        }
    });
    using SecretsList = decltype(ListSecretsResultView::Secrets);
    encodeMembers(w, result, [&](JsonWriter& to, const auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, SecretsList>) {
            to.beginArray();
            const char* released = m_payload->text().data();
            for (;;) {
                std::size_t b = 0;
                {
                    const std::lock_guard<std::mutex> lock(claims);
                    if (front >= back) break;
                    b = front++;
                }
                // Everything before this block is written: give back its pages.
                if (const char* next = blockStart(b); next && next - released >= kReleaseRun) {
                    released = m_payload->releaseBetween(released, next);
                }
                writeBlock(to, b);
            }
            side.join();
            for (std::size_t b = front; b < blocks; ++b) {
                to.splice(kept[b]);
                base::wipe(kept[b].data(), kept[b].size());
                std::string().swap(kept[b]);
            }
            to.endArray();
        } else {
            encodeValue(to, member);
        }
    });
    w.finish();
}

}  // namespace vestrane::protocol
