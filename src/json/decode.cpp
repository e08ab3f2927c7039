#include "json/decode.h"

#include <algorithm>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

namespace vestrane::json {

namespace {

using boost::json::error_code;
using detail::FieldDesc;
using detail::Shape;
using detail::TypeDesc;

// The name of a JSON type in decode errors, as the tree path gives it.
std::string_view wantName(const TypeDesc* t) {
    switch (t->shape) {
        case Shape::String: return "string";
        case Shape::Integer: return "integer";
        case Shape::Bool: return "bool";
        case Shape::Array: return "array";
        case Shape::Optional:
        case Shape::Map:
        case Shape::Record: return "object";
    }
    return "value";
}

base::Error typeError(std::string_view kind, std::string_view field, const TypeDesc* want) {
    return detail::typeError(kind, field, wantName(want));
}

// What to do with the next value: fill `target` of `type`, pass over it, or
// read it as a tree (a member that fills its field once more).
struct Want {
    enum class Mode : std::uint8_t { Skip, Fill, Tree };
    Mode mode = Mode::Skip;
    const TypeDesc* type = nullptr;
    void* target = nullptr;
    std::string_view field;
};

// One distinct member name among those that filled a field more than once in
// one object. The first of them filled it first.
struct SlowName {
    std::string name;  // unused for the field's own name
    bool exact = false;
    std::uint32_t seq = 0;  // where it first appeared among the object's members
    // Its last value as a tree; without one (the first name, not repeated),
    // the field as that name's member left it.
    std::optional<boost::json::value> tree;
    std::optional<base::Error> error;  // of its last value
};

// A field filled more than once in one object, rebuilt when the object
// closes in the order the tree path fills it: each name in the place it
// first appeared, with its last value.
struct SlowField {
    explicit SlowField(const TypeDesc* t) : type(t) {}
    SlowField(const SlowField&) = delete;
    SlowField& operator=(const SlowField&) = delete;
    ~SlowField() {
        if (firstValue) type->destroy(firstValue);
    }
    const TypeDesc* type;
    void* firstValue = nullptr;  // the field as its first member left it
    std::vector<SlowName> names;
};

// What an object read into a record needs beyond the common case, where each
// field is filled once, under its own name, without error.
struct FieldState {
    std::optional<std::string> foldedName;  // the first member's name when it is not the field's own
    std::optional<base::Error> error;       // of the first member's value
    std::unique_ptr<SlowField> slow;
};

struct Frame {
    enum class Kind : std::uint8_t { Record, Array };
    Kind kind = Kind::Record;
    const TypeDesc* type = nullptr;  // the record's type, or the vector's
    void* target = nullptr;
    std::string_view field;  // Array: the name for its elements' errors
    // Record
    std::uint64_t filled = 0;      // fields filled so far
    std::uint32_t seq = 0;         // members seen so far
    std::size_t firstSeq = 0;      // where the fields' first places sit in Sink::m_firstSeq
    int member = -1;               // the field of the member being read; -1 for none
    std::size_t next = 0;          // the field after the last one named: most text names them in order
    SlowName* slowName = nullptr;  // set when that member is read as a tree
    std::unique_ptr<std::vector<FieldState>> states;
    // Array
    std::optional<base::Error> error;  // of the first element that failed
};

// One value filled from the parser's events.
class Sink {
public:
    Sink(const TypeDesc& type, void* target) : m_root{Want::Mode::Fill, &type, target, "value"} {}

    bool done() const { return m_done; }
    // Inside a container it passes over: names and scalars change nothing.
    bool passive() const { return m_skipDepth > 0; }
    // The first decode error in the tree path's order, once done.
    const std::optional<base::Error>& error() const { return m_rootError; }

    void objectBegin() { containerBegin(true); }
    void objectEnd(std::size_t n);
    void arrayBegin() { containerBegin(false); }
    void arrayEnd(std::size_t n);
    void keyPart(std::string_view s);
    void key(std::string_view s);
    void stringPart(std::string_view s);
    void string(std::string_view s);
    void int64(std::int64_t v);
    void uint64(std::uint64_t v);
    void double_(double v);
    void boolean(bool v);
    void null();

private:
    static void* unwrap(const TypeDesc*& type, void* target);
    Want takeWant();
    void containerBegin(bool object);
    bool inSkipOrTree(bool containerBegin);
    void startTree(const Want& w, int depth, bool fillsMap);
    void treeDone();
    void skip(int depth, std::optional<base::Error> error);
    void valueDone(std::optional<base::Error> error);
    void memberName(std::string_view name);
    bool endElsewhere(bool object, std::size_t n);
    std::optional<base::Error> closeRecord(Frame& f);
    std::vector<FieldState>& states(Frame& f);
    // A scalar: passed over, read as a tree, or filled by `fill`, which gets
    // the unwrapped type and target and returns the value's error.
    template <class Push, class Fill>
    void scalar(Push&& push, Fill&& fill);

    Want m_root;
    bool m_done = false;
    std::optional<base::Error> m_rootError;
    std::vector<Frame> m_frames;
    std::vector<std::uint32_t> m_firstSeq;
    Want m_memberWant;

    // Passing over a value: the containers open inside it, or -1 when not.
    int m_skipDepth = -1;
    std::optional<base::Error> m_skipError;
    // Reading a value as a tree: the containers open inside it, or -1 when not.
    int m_treeDepth = -1;
    bool m_treeFillsMap = false;  // else the tree is a member read again
    Want m_treeWant;
    std::unique_ptr<boost::json::value_stack> m_stack;

    // A string or a name that comes in pieces.
    std::string* m_stringTarget = nullptr;
    std::string m_text;
    std::string m_key;
};

void* Sink::unwrap(const TypeDesc*& type, void* target) {
    while (type->shape == Shape::Optional) {
        target = type->engage(target);
        type = type->inner;
    }
    return target;
}

Want Sink::takeWant() {
    if (m_frames.empty()) return m_root;
    Frame& f = m_frames.back();
    if (f.kind == Frame::Kind::Record) return m_memberWant;
    // After a failed element the array's outcome is known; the rest is only read.
    if (f.error) return {};
    return {Want::Mode::Fill, f.type->inner, f.type->append(f.target), f.field};
}

// Inside a value that is passed over or read as a tree, the event goes there.
bool Sink::inSkipOrTree(bool containerBegin) {
    if (m_skipDepth >= 0) {
        if (containerBegin) ++m_skipDepth;
        return true;
    }
    if (m_treeDepth >= 0) {
        if (containerBegin) ++m_treeDepth;
        return true;
    }
    return false;
}

void Sink::skip(int depth, std::optional<base::Error> error) {
    m_skipDepth = depth;
    m_skipError = std::move(error);
}

void Sink::startTree(const Want& w, int depth, bool fillsMap) {
    if (!m_stack) m_stack = std::make_unique<boost::json::value_stack>();
    m_stack->reset();
    m_treeDepth = depth;
    m_treeFillsMap = fillsMap;
    m_treeWant = w;
}

void Sink::containerBegin(bool object) {
    if (inSkipOrTree(true)) return;
    Want w = takeWant();
    if (w.mode == Want::Mode::Skip) return skip(1, std::nullopt);
    if (w.mode == Want::Mode::Tree) return startTree(w, 1, false);
    const TypeDesc* type = w.type;
    void* target = unwrap(type, w.target);
    if (m_frames.capacity() == 0) {
        // Records nest a few levels deep: room for them in one go.
        m_frames.reserve(8);
        m_firstSeq.reserve(64);
    }
    if (object && type->shape == Shape::Record) {
        Frame f;
        f.kind = Frame::Kind::Record;
        f.type = type;
        f.target = target;
        f.firstSeq = m_firstSeq.size();
        m_firstSeq.resize(f.firstSeq + type->fieldCount);
        m_frames.push_back(std::move(f));
    } else if (object && type->shape == Shape::Map) {
        // Maps are small and rare: read as a tree, then filled by the tree path.
        startTree({Want::Mode::Fill, type, target, w.field}, 1, true);
    } else if (!object && type->shape == Shape::Array) {
        type->setNull(target);  // the array replaces what was there
        Frame f;
        f.kind = Frame::Kind::Array;
        f.type = type;
        f.target = target;
        f.field = w.field;
        m_frames.push_back(std::move(f));
    } else {
        skip(1, typeError(object ? "object" : "array", w.field, type));
    }
}

// The end of a container that is passed over or read as a tree: true when
// it was one of those, false when it closes a record or an array being filled.
bool Sink::endElsewhere(bool object, std::size_t n) {
    if (m_skipDepth >= 0) {
        if (--m_skipDepth == 0) {
            m_skipDepth = -1;
            valueDone(std::move(m_skipError));
        }
        return true;
    }
    if (m_treeDepth >= 0) {
        if (object) {
            m_stack->push_object(n);
        } else {
            m_stack->push_array(n);
        }
        if (--m_treeDepth == 0) treeDone();
        return true;
    }
    return false;
}

void Sink::objectEnd(std::size_t n) {
    if (endElsewhere(true, n)) return;
    auto error = closeRecord(m_frames.back());
    m_firstSeq.resize(m_frames.back().firstSeq);
    m_frames.pop_back();
    valueDone(std::move(error));
}

void Sink::arrayEnd(std::size_t n) {
    if (endElsewhere(false, n)) return;
    auto error = std::move(m_frames.back().error);
    m_frames.pop_back();
    valueDone(std::move(error));
}

void Sink::keyPart(std::string_view s) {
    if (m_skipDepth >= 0) return;
    if (m_treeDepth >= 0) {
        m_stack->push_chars({s.data(), s.size()});
        return;
    }
    m_key.append(s);
}

void Sink::key(std::string_view s) {
    if (m_skipDepth >= 0) return;
    if (m_treeDepth >= 0) {
        m_stack->push_key({s.data(), s.size()});
        return;
    }
    if (m_key.empty()) {
        memberName(s);
    } else {
        m_key.append(s);
        memberName(m_key);
        m_key.clear();
    }
}

void Sink::stringPart(std::string_view s) {
    if (m_skipDepth >= 0) return;
    if (m_treeDepth >= 0) {
        m_stack->push_chars({s.data(), s.size()});
        return;
    }
    if (m_stringTarget) {
        m_text.append(s);
        return;
    }
    // The first piece of a string value.
    Want w = takeWant();
    if (w.mode == Want::Mode::Skip) return skip(0, std::nullopt);
    if (w.mode == Want::Mode::Tree) {
        startTree(w, 0, false);
        m_stack->push_chars({s.data(), s.size()});
        return;
    }
    const TypeDesc* type = w.type;
    void* target = unwrap(type, w.target);
    if (type->shape != Shape::String) return skip(0, typeError("string", w.field, type));
    m_stringTarget = static_cast<std::string*>(target);
    m_text.assign(s);
}

void Sink::string(std::string_view s) {
    // Most strings fill a text field of a record, or are the next element of
    // an array of texts, with nothing out of the ordinary going on.
    if (m_skipDepth < 0 && m_treeDepth < 0 && !m_stringTarget && !m_frames.empty()) {
        Frame& f = m_frames.back();
        if (f.kind == Frame::Kind::Record) {
            if (f.member >= 0 && !f.slowName && m_memberWant.mode == Want::Mode::Fill &&
                m_memberWant.type->shape == Shape::String) {
                assignUtf8(*static_cast<std::string*>(m_memberWant.target), s);
                f.member = -1;
                return;
            }
        } else if (!f.error && f.type->inner->shape == Shape::String) {
            assignUtf8(*static_cast<std::string*>(f.type->append(f.target)), s);
            return;
        }
    }
    if (m_skipDepth == 0) {
        m_skipDepth = -1;
        return valueDone(std::move(m_skipError));
    }
    if (m_stringTarget) {
        m_text.append(s);
        assignUtf8(*m_stringTarget, m_text);
        m_stringTarget = nullptr;
        return valueDone(std::nullopt);
    }
    scalar([&](boost::json::value_stack& st) { st.push_string({s.data(), s.size()}); },
           [&](const TypeDesc* type, void* target, std::string_view field) -> std::optional<base::Error> {
               if (type->shape != Shape::String) return typeError("string", field, type);
               assignUtf8(*static_cast<std::string*>(target), s);
               return std::nullopt;
           });
}

void Sink::int64(std::int64_t v) {
    scalar([&](boost::json::value_stack& st) { st.push_int64(v); },
           [&](const TypeDesc* type, void* target, std::string_view field) -> std::optional<base::Error> {
               if (type->shape != Shape::Integer) return typeError("number", field, type);
               *static_cast<std::int64_t*>(target) = v;
               return std::nullopt;
           });
}

void Sink::uint64(std::uint64_t v) {
    scalar([&](boost::json::value_stack& st) { st.push_uint64(v); },
           [&](const TypeDesc* type, void* target, std::string_view field) -> std::optional<base::Error> {
               if (type->shape != Shape::Integer) return typeError("number", field, type);
               if (v > static_cast<std::uint64_t>(INT64_MAX)) return detail::integerRangeError(v, field);
               *static_cast<std::int64_t*>(target) = static_cast<std::int64_t>(v);
               return std::nullopt;
           });
}

void Sink::double_(double v) {
    scalar([&](boost::json::value_stack& st) { st.push_double(v); },
           [&](const TypeDesc* type, void*, std::string_view field) -> std::optional<base::Error> {
               if (type->shape != Shape::Integer) return typeError("number", field, type);
               return detail::notIntegerError(field);
           });
}

void Sink::boolean(bool v) {
    scalar([&](boost::json::value_stack& st) { st.push_bool(v); },
           [&](const TypeDesc* type, void* target, std::string_view field) -> std::optional<base::Error> {
               if (type->shape != Shape::Bool) return typeError("bool", field, type);
               *static_cast<bool*>(target) = v;
               return std::nullopt;
           });
}

void Sink::null() {
    if (m_skipDepth >= 0) return;
    if (m_treeDepth >= 0) {
        m_stack->push_null();
        if (m_treeDepth == 0) treeDone();
        return;
    }
    Want w = takeWant();
    if (w.mode == Want::Mode::Tree) {
        startTree(w, 0, false);
        m_stack->push_null();
        return treeDone();
    }
    // Null empties an optional, an array or a map and leaves anything else
    // as it is; it is no error for any type.
    if (w.mode == Want::Mode::Fill) w.type->setNull(w.target);
    valueDone(std::nullopt);
}

template <class Push, class Fill>
void Sink::scalar(Push&& push, Fill&& fill) {
    if (m_skipDepth >= 0) return;
    if (m_treeDepth >= 0) {
        push(*m_stack);
        if (m_treeDepth == 0) treeDone();
        return;
    }
    Want w = takeWant();
    if (w.mode == Want::Mode::Skip) return valueDone(std::nullopt);
    if (w.mode == Want::Mode::Tree) {
        startTree(w, 0, false);
        push(*m_stack);
        return treeDone();
    }
    const TypeDesc* type = w.type;
    void* target = unwrap(type, w.target);
    valueDone(fill(type, target, w.field));
}

std::vector<FieldState>& Sink::states(Frame& f) {
    if (!f.states) f.states = std::make_unique<std::vector<FieldState>>(f.type->fieldCount);
    return *f.states;
}

// Names are short: compared in place rather than by a call.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

void Sink::memberName(std::string_view name) {
    Frame& f = m_frames.back();
    const std::uint32_t seq = f.seq++;
    f.member = -1;
    f.slowName = nullptr;
    // The field of this name: an exact match first, then one that folds equal.
    const FieldDesc* fields = f.type->fields;
    const std::size_t count = f.type->fieldCount;
    std::size_t index = count;
    bool exact = true;
    // Names are unique within a record, so the field that follows the last
    // one named is tried first without changing which field is found.
    if (f.next < count && sameName(fields[f.next].name, name)) {
        index = f.next;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (sameName(fields[i].name, name)) {
                index = i;
                break;
            }
        }
    }
    if (index == count) {
        exact = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (foldEquals(name, fields[i].name)) {
                index = i;
                break;
            }
        }
    }
    if (index == count) {
        m_memberWant = {};
        return;
    }
    const FieldDesc& fd = fields[index];
    f.member = static_cast<int>(index);
    f.next = index + 1;
    const std::uint64_t bit = std::uint64_t(1) << index;
    if (!(f.filled & bit)) {
        f.filled |= bit;
        m_firstSeq[f.firstSeq + index] = seq;
        if (!exact) states(f)[index].foldedName.emplace(name);
        m_memberWant = {Want::Mode::Fill, fd.type, fd.member(f.target), fd.name};
        return;
    }
    // Filled before in this object: from here on the field is rebuilt when the
    // object closes, and this value is read as a tree.
    FieldState& st = states(f)[index];
    if (!st.slow) {
        st.slow = std::make_unique<SlowField>(fd.type);
        st.slow->firstValue = fd.type->moveOut(fd.member(f.target));
        SlowName first;
        first.exact = !st.foldedName;
        if (st.foldedName) first.name = std::move(*st.foldedName);
        first.seq = m_firstSeq[f.firstSeq + index];
        first.error = std::move(st.error);
        st.slow->names.push_back(std::move(first));
    }
    SlowName* slot = nullptr;
    for (auto& n : st.slow->names) {
        if (n.exact == exact && (exact || n.name == name)) {
            slot = &n;
            break;
        }
    }
    if (!slot) {
        SlowName n;
        n.exact = exact;
        if (!exact) n.name = name;
        n.seq = seq;
        st.slow->names.push_back(std::move(n));
        slot = &st.slow->names.back();
    }
    f.slowName = slot;
    m_memberWant = {Want::Mode::Tree, fd.type, nullptr, fd.name};
}

void Sink::treeDone() {
    m_treeDepth = -1;
    boost::json::value tree = m_stack->release();
    const Want& w = m_treeWant;
    if (m_treeFillsMap) {
        auto s = w.type->fromTree(tree, w.target, w.field);
        return valueDone(s.ok() ? std::nullopt : std::optional<base::Error>(std::move(s).error()));
    }
    // A member read again: its error now, its value when the object closes.
    Frame& f = m_frames.back();
    void* scratch = w.type->create();
    auto s = w.type->fromTree(tree, scratch, w.field);
    w.type->destroy(scratch);
    f.slowName->tree = std::move(tree);
    valueDone(s.ok() ? std::nullopt : std::optional<base::Error>(std::move(s).error()));
}

void Sink::valueDone(std::optional<base::Error> error) {
    if (m_frames.empty()) {
        m_done = true;
        m_rootError = std::move(error);
        return;
    }
    Frame& f = m_frames.back();
    if (f.kind == Frame::Kind::Array) {
        if (error && !f.error) f.error = std::move(error);
        return;
    }
    if (f.member < 0) return;
    if (f.slowName) {
        f.slowName->error = std::move(error);
    } else if (error) {
        states(f)[static_cast<std::size_t>(f.member)].error = std::move(error);
    }
    f.member = -1;
    f.slowName = nullptr;
}

std::optional<base::Error> Sink::closeRecord(Frame& f) {
    if (!f.states) return std::nullopt;
    auto& states = *f.states;
    // The tree path walks the members in the order they first appeared and
    // stops at the first that fails.
    const base::Error* first = nullptr;
    std::uint32_t firstAt = 0;
    auto consider = [&](const std::optional<base::Error>& e, std::uint32_t at) {
        if (e && (!first || at < firstAt)) {
            first = &*e;
            firstAt = at;
        }
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].slow) {
            for (const auto& n : states[i].slow->names) consider(n.error, n.seq);
        } else {
            consider(states[i].error, m_firstSeq[f.firstSeq + i]);
        }
    }
    if (first) return *first;
    for (std::size_t i = 0; i < states.size(); ++i) {
        SlowField* slow = states[i].slow.get();
        if (!slow) continue;
        const FieldDesc& fd = f.type->fields[i];
        void* member = fd.member(f.target);
        if (slow->names.front().tree) {
            fd.reset(f.target);
        } else {
            fd.type->moveIn(member, slow->firstValue);
        }
        for (const auto& n : slow->names) {
            // Each was read once already, without error.
            if (n.tree) (void)fd.type->fromTree(*n.tree, member, fd.name);
        }
    }
    return std::nullopt;
}

// How often the reader is told how far the parser has got.
constexpr std::size_t kPassedStep = 1 << 20;

// The parser's handler: every event to every sink.
struct Handler : detail::ParserLimits {
    std::vector<Sink> sinks;
    // Names, strings and numbers that need no unescaping are handed over as
    // views of the text itself; the first of them past `next` shows how far
    // the parser has read. Others lie in the parser's own buffer: compared
    // as addresses, since pointers into different objects are not ordered.
    std::uintptr_t next = 0;
    std::uintptr_t end = 0;
    const std::function<void(const char*)>* passed = nullptr;

    template <class F>
    bool each(F&& f) {
        for (auto& s : sinks) f(s);
        return true;
    }
    // A name or a scalar: only to the sinks that are not passing it over.
    template <class F>
    bool eachActive(F&& f) {
        for (auto& s : sinks) {
            if (!s.passive()) f(s);
        }
        return true;
    }
    std::string_view sv(boost::json::string_view s) {
        const auto at = reinterpret_cast<std::uintptr_t>(s.data());
        if (at >= next && at < end) {
            (*passed)(s.data());
            next = at + kPassedStep;
        }
        return {s.data(), s.size()};
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        return each([](Sink& s) { s.objectBegin(); });
    }
    bool on_object_end(std::size_t n, error_code&) {
        return each([&](Sink& s) { s.objectEnd(n); });
    }
    bool on_array_begin(error_code&) {
        return each([](Sink& s) { s.arrayBegin(); });
    }
    bool on_array_end(std::size_t n, error_code&) {
        return each([&](Sink& s) { s.arrayEnd(n); });
    }
    bool on_key_part(boost::json::string_view p, std::size_t, error_code&) {
        const std::string_view v = sv(p);
        return eachActive([&](Sink& s) { s.keyPart(v); });
    }
    bool on_key(boost::json::string_view p, std::size_t, error_code&) {
        const std::string_view v = sv(p);
        return eachActive([&](Sink& s) { s.key(v); });
    }
    bool on_string_part(boost::json::string_view p, std::size_t, error_code&) {
        const std::string_view v = sv(p);
        return eachActive([&](Sink& s) { s.stringPart(v); });
    }
    bool on_string(boost::json::string_view p, std::size_t, error_code&) {
        const std::string_view v = sv(p);
        return eachActive([&](Sink& s) { s.string(v); });
    }
    bool on_number_part(boost::json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t v, boost::json::string_view p, error_code&) {
        (void)sv(p);
        return eachActive([&](Sink& s) { s.int64(v); });
    }
    bool on_uint64(std::uint64_t v, boost::json::string_view p, error_code&) {
        (void)sv(p);
        return eachActive([&](Sink& s) { s.uint64(v); });
    }
    bool on_double(double v, boost::json::string_view p, error_code&) {
        (void)sv(p);
        return eachActive([&](Sink& s) { s.double_(v); });
    }
    bool on_bool(bool v, error_code&) {
        return eachActive([&](Sink& s) { s.boolean(v); });
    }
    bool on_null(error_code&) {
        return eachActive([](Sink& s) { s.null(); });
    }
    bool on_comment_part(boost::json::string_view, error_code&) { return true; }
    bool on_comment(boost::json::string_view, error_code&) { return true; }
};

}  // namespace

struct JsonDecoder::Impl {
    boost::json::basic_parser<Handler> parser{detail::parseOptions()};
    std::optional<base::Error> syntax;
    bool finished = false;
};

JsonDecoder::JsonDecoder() : m_impl(std::make_unique<Impl>()) {
    // A frame's type alone and its whole record.
    m_impl->parser.handler().sinks.reserve(2);
}

JsonDecoder::~JsonDecoder() = default;

std::size_t JsonDecoder::addTarget(const detail::TypeDesc& type, void* target) {
    auto& sinks = m_impl->parser.handler().sinks;
    sinks.emplace_back(type, target);
    return sinks.size() - 1;
}

void JsonDecoder::read(std::string_view text, const std::function<void(const char*)>& passed) {
    Impl& d = *m_impl;
    if (d.finished) return;
    d.finished = true;
    Handler& h = d.parser.handler();
    if (passed) {
        h.passed = &passed;
        h.next = reinterpret_cast<std::uintptr_t>(text.data()) + std::min(kPassedStep, text.size());
        h.end = reinterpret_cast<std::uintptr_t>(text.data()) + text.size();
    }
    // As the tree path's parser::write: the whole text, then nothing but
    // white space after the value.
    error_code ec;
    const std::size_t used = d.parser.write_some(false, text.data(), text.size(), ec);
    h.passed = nullptr;
    h.next = h.end = 0;
    if (ec) {
        d.syntax.emplace(ec.message());
    } else if (used < text.size()) {
        d.syntax.emplace(error_code(boost::json::error::extra_data).message());
    }
}

base::Status JsonDecoder::status(std::size_t index) const {
    const Impl& d = *m_impl;
    if (d.syntax) return *d.syntax;
    const Sink& s = d.parser.handler().sinks.at(index);
    if (!s.done()) return base::Error(error_code(boost::json::error::incomplete).message());
    if (s.error()) return *s.error();
    return {};
}

}  // namespace vestrane::json
