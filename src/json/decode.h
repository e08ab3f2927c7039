// Reading records straight from JSON text: the parser's events fill the
// records as they come, without a document tree in between, so that a large
// answer is never held as text, tree and records at once.
//
// The outcome is the document-tree path's (parseJson, then decodeValue in
// json.h) in every respect, errors and their texts included: the same parser
// reads the same text in one piece, so syntax errors, numbers and the depth
// limit are its; a syntax error anywhere wins over a decode error; of several
// decode errors the one the tree walk would meet first is reported. Where the
// tree differs from the order of the text, in an object with a member name
// twice (the tree keeps the first place and the last value), the members that
// fill the same field again are read as small trees, and the field is rebuilt
// from them when the object closes: rare text, read at the tree path's cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "json/json.h"

namespace vestrane::json {

namespace detail {

// A C++ type as the decoder sees it: its JSON shape and the operations it
// needs on a value of it, reached through type-erased pointers. One table per
// type, made at compile time from the records' jsonFields().
enum class Shape : std::uint8_t { String, Integer, Bool, Optional, Array, Map, Record };

struct TypeDesc;

struct FieldDesc {
    std::string_view name;
    const TypeDesc* type;
    void* (*member)(void* record);
    // Sets the member to its value in a freshly made record.
    void (*reset)(void* record);
};

struct TypeDesc {
    Shape shape;
    const TypeDesc* inner;    // Optional, Array: the type inside
    const FieldDesc* fields;  // Record
    std::size_t fieldCount;
    void (*setNull)(void* v);  // what a JSON null does: reset, clear, or nothing
    void* (*engage)(void* v);  // Optional: the value inside, made when absent
    void* (*append)(void* v);  // Array: a new element at the end
    // The document-tree reader of this type (decodeValue).
    base::Status (*fromTree)(const boost::json::value& json, void* v, std::string_view field);
    // Values on the heap, for a field read twice in one object.
    void* (*create)();
    void* (*moveOut)(void* v);
    void (*moveIn)(void* v, void* from);
    void (*destroy)(void* v);
};

template <class T>
constexpr Shape shapeOf() {
    if constexpr (std::is_same_v<T, std::string>) {
        return Shape::String;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return Shape::Integer;
    } else if constexpr (std::is_same_v<T, bool>) {
        return Shape::Bool;
    } else if constexpr (IsOptional<T>::value) {
        return Shape::Optional;
    } else if constexpr (IsVector<T>::value) {
        return Shape::Array;
    } else if constexpr (IsMap<T>::value) {
        return Shape::Map;
    } else {
        static_assert(Record<T>, "no JSON form for this type");
        return Shape::Record;
    }
}

// DescOf<T>::value is the table of T.
template <class T>
struct DescOf;

template <class R, std::size_t I>
constexpr auto kMemberPtr = std::get<I>(R::jsonFields()).ptr;

template <class R, std::size_t I>
constexpr FieldDesc fieldDesc() {
    using M = std::remove_cvref_t<decltype(static_cast<R*>(nullptr)->*kMemberPtr<R, I>)>;
    return {std::get<I>(R::jsonFields()).name, &DescOf<M>::value,
            +[](void* r) -> void* { return &(static_cast<R*>(r)->*kMemberPtr<R, I>); },
            +[](void* r) { static_cast<R*>(r)->*kMemberPtr<R, I> = std::move(R{}.*kMemberPtr<R, I>); }};
}

template <class R, std::size_t... I>
constexpr auto fieldDescs(std::index_sequence<I...>) {
    return std::array<FieldDesc, sizeof...(I)>{fieldDesc<R, I>()...};
}

template <class R>
inline constexpr auto kFieldDescs =
    fieldDescs<R>(std::make_index_sequence<std::tuple_size_v<decltype(R::jsonFields())>>{});

template <class T>
constexpr TypeDesc makeTypeDesc() {
    TypeDesc d{};
    d.shape = shapeOf<T>();
    d.setNull = +[](void* v) {
        if constexpr (IsOptional<T>::value) {
            static_cast<T*>(v)->reset();
        } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
            static_cast<T*>(v)->clear();
        }
    };
    if constexpr (IsOptional<T>::value) {
        d.inner = &DescOf<typename T::value_type>::value;
        d.engage = +[](void* v) -> void* {
            auto& o = *static_cast<T*>(v);
            if (!o) o.emplace();
            return &*o;
        };
    } else if constexpr (IsVector<T>::value) {
        d.inner = &DescOf<typename T::value_type>::value;
        d.append = +[](void* v) -> void* {
            // Room for a few at once: most arrays in a message are short.
            auto& vec = *static_cast<T*>(v);
            if (vec.capacity() == 0) vec.reserve(4);
            return &vec.emplace_back();
        };
    } else if constexpr (Record<T>) {
        static_assert(kFieldDescs<T>.size() <= 64, "a record has at most 64 fields");
        d.fields = kFieldDescs<T>.data();
        d.fieldCount = kFieldDescs<T>.size();
    }
    d.fromTree = +[](const boost::json::value& json, void* v, std::string_view field) {
        return decodeValue(json, *static_cast<T*>(v), field);
    };
    d.create = +[]() -> void* { return new T{}; };
    d.moveOut = +[](void* v) -> void* { return new T(std::move(*static_cast<T*>(v))); };
    d.moveIn = +[](void* v, void* from) { *static_cast<T*>(v) = std::move(*static_cast<T*>(from)); };
    d.destroy = +[](void* v) { delete static_cast<T*>(v); };
    return d;
}

template <class T>
struct DescOf {
    static constexpr TypeDesc value = makeTypeDesc<T>();
};

}  // namespace detail

// Fills values from one JSON text. Several values may be filled from the
// same text (a frame's `type` alone and its whole record); each gets its own
// outcome.
class JsonDecoder {
public:
    JsonDecoder();
    ~JsonDecoder();
    JsonDecoder(const JsonDecoder&) = delete;
    JsonDecoder& operator=(const JsonDecoder&) = delete;

    // Adds `target`, which must be freshly made, to the values filled, before
    // read(). Returns its index for status().
    template <class T>
    std::size_t fill(T& target) {
        return addTarget(detail::DescOf<T>::value, &target);
    }

    // Reads `text`, which must hold exactly one JSON value (white space
    // around it allowed); once only. The text is read whole rather than in
    // pieces because the parser's error for a bad \u escape depends on how
    // many bytes follow it in the piece at hand. When `passed` is given, it
    // is called now and then with a point in `text` that the parser has gone
    // past and never reads again, so that the caller can let go of the memory
    // before it.
    void read(std::string_view text, const std::function<void(const char*)>& passed = {});

    // The syntax error of the text if it has one, otherwise the outcome of
    // filling target `index`.
    base::Status status(std::size_t index = 0) const;

private:
    std::size_t addTarget(const detail::TypeDesc& type, void* target);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Decodes `text`, which must hold exactly one JSON value, into a fresh `T`.
template <class T>
base::Result<T> decode(std::string_view text) {
    T out{};
    JsonDecoder decoder;
    decoder.fill(out);
    decoder.read(text);
    TRY(decoder.status());
    return out;
}

}  // namespace vestrane::json
