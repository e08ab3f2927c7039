#include "remote/metadata.h"

#include "base/utf8.h"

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

MetaValue emptyToNil(const std::string& s) {
    if (base::isBlank(s)) return {};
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
