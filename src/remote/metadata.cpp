#include "remote/metadata.h"

namespace vestrane::remote {

MetaValue::MetaValue(MetaMap map) : m_v(std::make_unique<MetaMap>(std::move(map))) {}

MetaValue::MetaValue(const MetaValue& other) { *this = other; }

MetaValue& MetaValue::operator=(const MetaValue& other) {
    if (this == &other) return *this;
    if (const auto* m = other.map()) {
        m_v = std::make_unique<MetaMap>(*m);
    } else {
        std::visit(
            [this](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (!std::is_same_v<T, std::unique_ptr<MetaMap>>) m_v = v;
            },
            other.m_v);
    }
    return *this;
}

MetaValue::~MetaValue() = default;

const MetaMap* MetaValue::map() const {
    const auto* p = std::get_if<std::unique_ptr<MetaMap>>(&m_v);
    return p ? p->get() : nullptr;
}

bool operator==(const MetaValue& a, const MetaValue& b) {
    if (a.m_v.index() != b.m_v.index()) return false;
    if (const auto* m = a.map()) return *m == *b.map();
    return a.m_v == b.m_v;
}

void writeMeta(protocol::JsonWriter& w, const MetaValue& v) {
    if (const auto* s = v.string()) {
        w.string(*s);
    } else if (const auto* i = v.integer()) {
        w.integer(*i);
    } else if (const auto* l = v.list()) {
        protocol::encodeValue(w, *l);
    } else if (const auto* m = v.map()) {
        w.beginObject();
        for (const auto& [k, e] : *m) {
            w.key(k);
            writeMeta(w, e);
        }
        w.endObject();
    } else {
        w.null();
    }
}

std::string encodeMeta(const MetaValue& v) {
    protocol::JsonWriter w;
    writeMeta(w, v);
    return w.take();
}

MetaMap pruneNilMap(const MetaMap& m) {
    MetaMap out;
    for (const auto& [k, v] : m) {
        if (v.isNull()) continue;
        if (const auto* nested = v.map()) {
            MetaMap pruned = pruneNilMap(*nested);
            if (!pruned.empty()) out.emplace(k, std::move(pruned));
            continue;
        }
        out.emplace(k, v);
    }
    return out;
}

namespace {

// The white space of Unicode's White_Space property, as trimming elsewhere in
// the program understands it.
bool isSpaceCodePoint(std::uint32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

bool isBlank(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = p[i];
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (p[i + 1] & 0xC0) == 0x80) {
            cp = (std::uint32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (p[i + 1] & 0xC0) == 0x80 &&
                   (p[i + 2] & 0xC0) == 0x80) {
            cp = (std::uint32_t(c & 0x0F) << 12) | (std::uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            len = 3;
        } else {
            return false;  // nothing else decodes to a space
        }
        // Overlong forms are invalid UTF-8, not spaces.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || !isSpaceCodePoint(cp)) return false;
        i += len;
    }
    return true;
}

MetaValue emptyToNil(const std::string& s) {
    if (isBlank(s)) return {};
    return MetaValue(s);
}

MetaValue emptySliceToNil(const std::vector<std::string>& list) {
    if (list.empty()) return {};
    return MetaValue(protocol::StringList(list));
}

MetaValue intToNil(std::int64_t v) {
    if (v == 0) return {};
    return MetaValue(v);
}

}  // namespace vestrane::remote
