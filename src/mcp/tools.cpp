/*
 * Holds the table of tools offered over MCP and turns a call's JSON arguments into the typed
 * ToolArgs variant that the rest of the server acts on. kTools keeps every schema as literal JSON
 * text. toolList parses those schemas once into the tools/list answer, and knownTool looks names
 * up in the same table. parseArguments picks one reader per tool by name; each reader first
 * refuses members the tool does not take, then reads the rest in a fixed order and returns the
 * first problem as an error naming the member. referenceFor builds escaped reference text of the
 * kind runArgs parses in env values.
 */
#include "mcp/tools.h"

#include <boost/json/parse.hpp>
#include <initializer_list>
#include <optional>

#include "base/quote.h"
#include "base/utf8.h"
#include "refs/env_name.h"

namespace vestrane::mcp {

namespace {

namespace json = boost::json;

// One tool's entry. The three schema members are JSON text that is parsed only by buildToolList,
// so a mistake in them shows up when the list is first built, not at compile time.
struct ToolSpec {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::string_view inputSchema;
    std::string_view outputSchema;
    std::string_view annotations;
};

// The order here is the order of tools/list. The limits in these schemas repeat the constants of
// tools.h (kMaxCommandWords, kMaxEnvEntries, kMaxReasonChars, kMaxTimeoutSeconds, kMaxOutputBytes,
// kMaxListLimit and the defaults). The readers below enforce those constants themselves, so a
// limit changed in one place must be changed in the other.
constexpr ToolSpec kTools[] = {
    {"status", "Connection status",
     "Whether the vestrane app (local mode) or its relay (remote mode) can be reached, and whether the vault is "
     "locked. Asks nothing of the person.",
     R"J({"type":"object","properties":{},"additionalProperties":false})J",
     R"J({"type":"object","properties":{
          "mode":{"type":"string","enum":["local","remote"]},
          "reachable":{"type":"boolean"},
          "vault_locked":{"type":["boolean","null"],"description":"null where the mode cannot tell"},
          "app_version":{"type":["string","null"],"description":"null where the mode cannot tell"}},
        "required":["mode","reachable","vault_locked","app_version"],"additionalProperties":false})J",
     R"J({"readOnlyHint":true,"openWorldHint":false})J"},
    {"list_secrets", "List secrets",
     "Lists the secrets of the vault by name, provider and tags, optionally filtered; never any field or value. "
     "The person may be asked to approve in the vestrane app.",
     R"J({"type":"object","properties":{
          "query":{"type":"string","description":"Text to look for in secret names (letter case aside)"},
          "provider":{"type":"string","description":"Only secrets of this provider, e.g. \"github\""},
          "tags":{"type":"array","items":{"type":"string"},"description":"Only secrets carrying every one of these tags"},
          "limit":{"type":"integer","minimum":1,"maximum":100,"default":50},
          "offset":{"type":"integer","minimum":0,"default":0}},
        "additionalProperties":false})J",
     R"J({"type":"object","properties":{
          "secrets":{"type":"array","items":{"type":"object","properties":{
            "id":{"type":"string"},"name":{"type":"string"},"provider":{"type":"string"},
            "tags":{"type":"array","items":{"type":"string"}}},
            "required":["id","name","provider","tags"],"additionalProperties":false}},
          "total":{"type":"integer","minimum":0,"description":"Secrets that match, over all pages"},
          "next_offset":{"type":"integer","minimum":0,"description":"The offset of the next page; absent on the last"}},
        "required":["secrets","total"],"additionalProperties":false})J",
     R"J({"readOnlyHint":true,"openWorldHint":false})J"},
    {"describe_secret", "Describe a secret",
     "Shows a secret's fields: key, label, type, whether it is sensitive, and the vestrane:// reference to give "
     "run_with_secrets. Values are shown for plain fields only, never for sensitive ones. The person may be asked "
     "to approve in the vestrane app.",
     R"J({"type":"object","properties":{
          "secret":{"type":"string","minLength":1,"description":"The secret's exact name, or id:ID"}},
        "required":["secret"],"additionalProperties":false})J",
     R"J({"type":"object","properties":{
          "id":{"type":"string"},"name":{"type":"string"},"provider":{"type":"string"},
          "tags":{"type":"array","items":{"type":"string"}},
          "fields":{"type":"array","items":{"type":"object","properties":{
            "key":{"type":"string"},"label":{"type":"string"},"type":{"type":"string"},
            "sensitive":{"type":"boolean"},
            "reference":{"type":"string","description":"Use as a value of run_with_secrets' env"},
            "value":{"type":"string","description":"Only for fields that are not sensitive"}},
            "required":["key","label","type","sensitive","reference"],"additionalProperties":false}}},
        "required":["id","name","provider","tags","fields"],"additionalProperties":false})J",
     R"J({"readOnlyHint":true,"openWorldHint":false})J"},
    {"run_with_secrets", "Run a program with secrets",
     "Runs a program (no shell) with secret values in its environment, after the person approves in the vestrane "
     "app; the prompt shows the exact command, the variables and the fields they come from, and your reason. "
     "Standard input is empty; standard output and error are returned with every sensitive value replaced by "
     "<redacted:NAME>. A non-zero exit or a timeout is a normal result. If the person denies, do not retry unless "
     "asked.",
     R"J({"type":"object","properties":{
          "command":{"type":"array","items":{"type":"string"},"minItems":1,"maxItems":64,
            "description":"The program (found on PATH) and its arguments, as separate words"},
          "env":{"type":"object","minProperties":1,"maxProperties":32,
            "propertyNames":{"pattern":"^[A-Za-z_][A-Za-z0-9_]*$"},
            "additionalProperties":{"type":"string","pattern":"^vestrane://"},
            "description":"Variable name to reference, e.g. {\"PGPASSWORD\": \"vestrane://Production DB/password\"}"},
          "reason":{"type":"string","minLength":1,"maxLength":200,
            "description":"Why, for the person who approves; shown as yours"},
          "cwd":{"type":"string","minLength":1,"description":"Working directory; the server's by default"},
          "timeout_seconds":{"type":"integer","minimum":1,"maximum":600,"default":120},
          "max_output_bytes":{"type":"integer","minimum":0,"maximum":1048576,"default":65536,
            "description":"Kept of each stream; the rest is cut"}},
        "required":["command","env","reason"],"additionalProperties":false})J",
     R"J({"type":"object","properties":{
          "exit_code":{"type":["integer","null"],"description":"null when a signal ended the program"},
          "signal":{"type":["string","null"],"description":"The signal that ended the program, e.g. \"SIGTERM\""},
          "timed_out":{"type":"boolean"},
          "stdout":{"type":"string"},"stderr":{"type":"string"},
          "truncated":{"type":"boolean","description":"Either stream was cut to max_output_bytes"},
          "masked":{"type":"array","items":{"type":"string"},
            "description":"The variables whose values are masked in the output"}},
        "required":["exit_code","signal","timed_out","stdout","stderr","truncated","masked"],
        "additionalProperties":false})J",
     R"J({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})J"},
    {"add_secret", "Add a secret",
     "Asks the vestrane app to open its dialog for a new secret, where the person types the value; local mode "
     "only.",
     R"J({"type":"object","properties":{
          "app":{"type":"string","description":"The app or service the secret is for"},
          "secret_name":{"type":"string","description":"A name to suggest"}},
        "additionalProperties":false})J",
     R"J({"type":"object","properties":{"id":{"type":"string"},"name":{"type":"string"}},
        "required":["id","name"],"additionalProperties":false})J",
     R"J({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false})J"},
};

// Each schema member becomes a parsed JSON value, so clients receive nested objects rather than
// quoted strings.
json::array buildToolList() {
    json::array out;
    for (const auto& t : kTools) {
        out.push_back(json::object{{"name", t.name},
                                   {"title", t.title},
                                   {"description", t.description},
                                   {"inputSchema", json::parse(t.inputSchema)},
                                   {"outputSchema", json::parse(t.outputSchema)},
                                   {"annotations", json::parse(t.annotations)}});
    }
    return out;
}

// Gives messages of the form "\"env\" is required: ..." with the member's name quoted first; every
// reader below uses this form so the agent can tell which argument to correct.
base::Error wrong(std::string_view name, std::string_view what) {
    return base::Error("\"" + std::string(name) + "\" " + std::string(what));
}

// The first member that the tool does not take.
base::Status onlyKnown(const json::object& args, std::initializer_list<std::string_view> known) {
    // Members are checked in the call's order. For list_secrets called with
    // {"limit":5,"sort":"x"}, the check stops at sort and returns an error that quotes it and
    // lists query, provider, tags, limit, offset.
    for (const auto& [key, value] : args) {
        bool found = false;
        for (auto k : known) found = found || key == k;
        if (found) continue;
        std::string list;
        // Joins the known names with ", ". When known is empty, as for status, the message says
        // instead that the tool takes none.
        for (auto k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        return base::Error("unknown argument " + base::quote(key) +
                           (list.empty() ? " (this tool takes none)" : " (this tool takes " + list + ")"));
    }
    return {};
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "é" is the two
// bytes C3 A9, only C3 counts, and the result is 1. The bytes are not checked for being a valid
// sequence.
std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Walks code points with base::utf8SeqLen and returns true at the first one that is any of these:
// a C0 control (below 0x20, so newline and tab too), DEL or a C1 control (0x7F to 0x9F), or the
// line or paragraph separator (U+2028, U+2029).
bool hasControl(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, s.size() - i, cp);
        // A length of 0 also returns true; if the loop went on instead, i would never advance and
        // the loop would not end.
        if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) return true;
        i += len;
    }
    return false;
}

// An absent member gives an empty optional, not an error. A member that is present but not a
// string, null included, is an error, so null is not a way to leave an argument out.
base::Result<std::optional<std::string>> optString(const json::object& args, std::string_view name) {
    const json::value* v = args.if_contains(name);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return wrong(name, "must be a string");
    return std::optional<std::string>(std::string(v->as_string()));
}

// An integer in [min, max]; a number with no fraction counts, as JSON
// Schema has it.
base::Result<std::optional<std::int64_t>> optInteger(const json::object& args, std::string_view name,
                                                    std::int64_t min, std::int64_t max) {
    // Boost.JSON stores integers that fit in int64 as int64 and only larger positive ones as
    // uint64. Since max is itself an int64, a uint64 value is always above the range.
    const json::value* v = args.if_contains(name);
    if (!v) return std::optional<std::int64_t>();
    const std::string range = "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
    std::int64_t n = 0;
    if (v->is_int64()) {
        n = v->as_int64();
    } else if (v->is_uint64()) {
        return wrong(name, range);
    } else if (v->is_double()) {
        // The range is checked on the double before the cast, because converting an out-of-range
        // or NaN double to int64 is undefined; NaN fails both comparisons and lands in the error.
        // 5.0 then passes as 5, while 5.5 fails because the cast gives 5 and 5.0 != 5.5.
        const double d = v->as_double();
        if (!(d >= static_cast<double>(min) && d <= static_cast<double>(max)) || d != static_cast<double>(
                                                                                      static_cast<std::int64_t>(d))) {
            return wrong(name, range);
        }
        n = static_cast<std::int64_t>(d);
    } else {
        return wrong(name, range);
    }
    // Range check for int64 input, and a recheck for converted doubles. For example, a limit of 0
    // or 101 for list_secrets gets "must be an integer from 1 to 100".
    if (n < min || n > max) return wrong(name, range);
    return std::optional<std::int64_t>(n);
}

// An empty array is accepted and yields an empty vector; runArgs checks the word count for command
// itself. Any item that is not a string, null included, rejects the whole list.
base::Result<std::vector<std::string>> stringList(const json::value& v, std::string_view name) {
    if (!v.is_array()) return wrong(name, "must be an array of strings");
    std::vector<std::string> out;
    for (const auto& item : v.as_array()) {
        if (!item.is_string()) return wrong(name, "must be an array of strings");
        out.emplace_back(item.as_string());
    }
    return out;
}

// Missing members take defaults: empty query and provider, no tags, limit kDefaultListLimit (50)
// and offset 0. offset is capped at INT32_MAX, although the schema gives it no maximum.
base::Result<ToolArgs> listArgs(const json::object& args) {
    TRY(onlyKnown(args, {"query", "provider", "tags", "limit", "offset"}));
    ListArgs out;
    out.query = TRY(optString(args, "query")).value_or("");
    out.provider = TRY(optString(args, "provider")).value_or("");
    if (const json::value* tags = args.if_contains("tags")) out.tags = TRY(stringList(*tags, "tags"));
    out.limit = TRY(optInteger(args, "limit", 1, kMaxListLimit)).value_or(kDefaultListLimit);
    out.offset = TRY(optInteger(args, "offset", 0, INT32_MAX)).value_or(0);
    return ToolArgs(std::move(out));
}

// The "id:" prefix decides the lookup: "id:abc" gives byID with secret "abc", while "Production
// DB" is kept whole as a name. A bare "id:" leaves nothing after the prefix and is refused.
base::Result<ToolArgs> describeArgs(const json::object& args) {
    TRY(onlyKnown(args, {"secret"}));
    auto secret = TRY(optString(args, "secret"));
    if (!secret) return wrong("secret", "is required: the secret's exact name, or id:ID");
    DescribeArgs out;
    if (secret->starts_with("id:")) {
        out.byID = true;
        out.secret = secret->substr(3);
    } else {
        out.secret = std::move(*secret);
    }
    if (out.secret.empty()) return wrong("secret", out.byID ? "names no ID after \"id:\"" : "must not be empty");
    return ToolArgs(std::move(out));
}

// Reads command, env, reason, cwd, timeout_seconds and max_output_bytes in that order and returns
// at the first problem. An agent that corrects one error may therefore meet the next on its
// following call.
base::Result<ToolArgs> runArgs(const json::object& args) {
    TRY(onlyKnown(args, {"command", "env", "reason", "cwd", "timeout_seconds", "max_output_bytes"}));
    RunArgs out;
    const json::value* command = args.if_contains("command");
    if (!command) return wrong("command", "is required: the program and its arguments, as an array of strings");
    out.command = TRY(stringList(*command, "command"));
    // The bounds are 1 to kMaxCommandWords (64) words, matching the schema's minItems and
    // maxItems.
    if (out.command.empty() || out.command.size() > kMaxCommandWords) {
        return wrong("command", "must hold 1 to " + std::to_string(kMaxCommandWords) + " words");
    }
    // Only the first word must be non-empty; later empty words are kept as they are.
    if (out.command.front().empty()) return wrong("command", "names no program: its first word is empty");
    for (const auto& w : out.command) {
        // A program's arguments are passed as NUL-terminated strings, so a word holding NUL would
        // be cut short; such a word is refused here instead.
        if (w.find('\0') != std::string::npos) return wrong("command", "holds a NUL character, which no program can be given");
    }

    const json::value* env = args.if_contains("env");
    if (!env) return wrong("env", "is required: variable names mapped to vestrane:// references");
    // A non-object env, an empty one and one with more than kMaxEnvEntries (32) entries all get
    // the same message.
    if (!env->is_object() || env->as_object().empty() || env->as_object().size() > kMaxEnvEntries) {
        return wrong("env", "must map 1 to " + std::to_string(kMaxEnvEntries) +
                                " variable names to vestrane:// references");
    }
    // Entries are read in the object's order, which Boost.JSON keeps as parsed, so RunArgs::env
    // follows the order of the call.
    for (const auto& [key, value] : env->as_object()) {
        const std::string name(key);
        if (!refs::isValidEnvName(name)) {
            return wrong("env", "has the variable name " + base::quote(name) +
                                    "; names are letters, digits and _, not starting with a digit");
        }
        if (!value.is_string()) return wrong("env", "maps " + name + " to something other than a string");
        // The reference's own parse error is passed on after the variable name, as "\"env\"
        // PGPASSWORD: " followed by that error's text.
        auto ref = refs::parseReference(value.as_string());
        if (!ref) return base::Error("\"env\" " + name + ": " + ref.error().text());
        out.env.emplace_back(name, std::move(*ref));
    }

    auto reason = TRY(optString(args, "reason"));
    if (!reason) return wrong("reason", "is required: why the program needs the secrets, for the person who approves");
    // The limit counts characters, not bytes, so a reason of 200 accented letters (400 bytes) is
    // accepted.
    if (reason->empty() || charCount(*reason) > kMaxReasonChars) {
        return wrong("reason", "must be 1 to " + std::to_string(kMaxReasonChars) + " characters");
    }
    // Newline counts as a control character, so this check is also what keeps the reason to one
    // line.
    if (hasControl(*reason)) return wrong("reason", "must be one line without control characters");
    out.reason = std::move(*reason);

    // An absent cwd leaves out.cwd empty. A present one must be non-empty and free of NUL; whether
    // the directory exists is not checked here.
    if (auto cwd = TRY(optString(args, "cwd"))) {
        if (cwd->empty() || cwd->find('\0') != std::string::npos) {
            return wrong("cwd", "must be a directory path");
        }
        out.cwd = std::move(*cwd);
    }
    out.timeoutSeconds =
        TRY(optInteger(args, "timeout_seconds", 1, kMaxTimeoutSeconds)).value_or(kDefaultTimeoutSeconds);
    // 0 is within range for max_output_bytes, whereas timeout_seconds starts at 1.
    out.maxOutputBytes = TRY(optInteger(args, "max_output_bytes", 0, kMaxOutputBytes)).value_or(kDefaultOutputBytes);
    return ToolArgs(std::move(out));
}

// Both members are optional and default to empty strings; unknown members are still refused.
base::Result<ToolArgs> addArgs(const json::object& args) {
    TRY(onlyKnown(args, {"app", "secret_name"}));
    AddArgs out;
    out.app = TRY(optString(args, "app")).value_or("");
    out.secretName = TRY(optString(args, "secret_name")).value_or("");
    return ToolArgs(std::move(out));
}

// Escapes what would end or change a part of a reference: "%" and "/", and
// in a name the ":" of a leading "id:", which would make it an ID.
void appendEscaped(std::string& out, std::string_view part, bool guardIDPrefix) {
    // For example, the name "a/b%" becomes "a%2Fb%25", and the name "id:x" becomes "id%3Ax" so
    // that it is not read as an ID. Only the colon at index 2 of a leading "id:" is escaped; other
    // colons stay. An ID is escaped with guardIDPrefix false, after the literal "id:" that
    // referenceFor writes.
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            out += "%25";
        } else if (c == '/') {
            out += "%2F";
        } else if (c == ':' && guardIDPrefix && i == 2 && part.starts_with("id:")) {
            out += "%3A";
        } else {
            out += c;
        }
    }
}

}  // namespace

// Built on the first call and kept for the rest of the program. C++ runs the initialization of a
// local static once, even when first calls happen concurrently.
const boost::json::array& toolList() {
    static const json::array list = buildToolList();
    return list;
}

// A linear search over kTools that compares names exactly, letter case included.
bool knownTool(std::string_view name) {
    for (const auto& t : kTools) {
        if (t.name == name) return true;
    }
    return false;
}

// Precondition: name is one of the table's tools (see knownTool); any other name falls through to
// addArgs. status takes no arguments, so onlyKnown with an empty list refuses any member.
base::Result<ToolArgs> parseArguments(std::string_view name, const boost::json::object& arguments) {
    if (name == "status") {
        TRY(onlyKnown(arguments, {}));
        return ToolArgs(StatusArgs{});
    }
    if (name == "list_secrets") return listArgs(arguments);
    if (name == "describe_secret") return describeArgs(arguments);
    if (name == "run_with_secrets") return runArgs(arguments);
    return addArgs(arguments);
}

// For example, the secret "a/b" by name with field "password" gives kScheme followed by
// "a%2Fb/password". The same secret by ID "42" gives kScheme followed by "id:42/password". Because
// both parts are escaped, the '/' written between them is the only unescaped one.
std::string referenceFor(std::string_view secret, bool byID, std::string_view field) {
    std::string out(refs::kScheme);
    if (byID) out += "id:";
    appendEscaped(out, secret, !byID);
    out += '/';
    appendEscaped(out, field, false);
    return out;
}

}  // namespace vestrane::mcp
