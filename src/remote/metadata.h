// Request metadata: the loosely typed map that describes an operation to the
// relay and, through it, to the user who approves it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json.h"
#include "protocol/messages.h"

namespace vestrane::remote {

class MetaValue;
// Keys stay in ascending byte order, which is the order they are written in.
using MetaMap = std::map<std::string, MetaValue>;

// Absent (null), a string, an integer, a list of strings (itself possibly
// absent, written as null) or a nested map.
class MetaValue {
public:
    MetaValue() = default;
    MetaValue(std::string s) : m_v(std::move(s)) {}
    MetaValue(const char* s) : m_v(std::string(s)) {}
    MetaValue(std::int64_t i) : m_v(i) {}
    MetaValue(protocol::StringList list) : m_v(std::move(list)) {}
    MetaValue(MetaMap map);

    MetaValue(const MetaValue& other);
    MetaValue& operator=(const MetaValue& other);
    MetaValue(MetaValue&&) noexcept = default;
    MetaValue& operator=(MetaValue&&) noexcept = default;
    ~MetaValue();

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    const std::string* string() const { return std::get_if<std::string>(&m_v); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&m_v); }
    const protocol::StringList* list() const { return std::get_if<protocol::StringList>(&m_v); }
    // The nested map, or null when this value is not one.
    const MetaMap* map() const;

    friend bool operator==(const MetaValue& a, const MetaValue& b);

private:
    std::variant<std::monostate, std::string, std::int64_t, protocol::StringList, std::unique_ptr<MetaMap>> m_v;
};

// Writes `v` compactly with the program's escaping; maps in key order.
void writeMeta(protocol::JsonWriter& w, const MetaValue& v);
std::string encodeMeta(const MetaValue& v);

// A copy of `m` without null values, recursively; nested maps that end up
// empty are dropped too. Empty strings, 0 and empty lists stay.
MetaMap pruneNilMap(const MetaMap& m);

// The small rules by which operations leave members out.
MetaValue emptyToNil(const std::string& s);
MetaValue emptySliceToNil(const std::vector<std::string>& list);
MetaValue intToNil(std::int64_t v);

}  // namespace vestrane::remote
