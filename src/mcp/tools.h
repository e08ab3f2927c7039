// The tool table: each tool's name, description, input and output schemas,
// and the reading of a call's arguments into what the tool needs. Arguments
// are checked here, before anything is asked of the app, and a mistake is
// named so that the agent can correct it.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "refs/reference.h"

namespace vestrane::mcp {

inline constexpr std::size_t kMaxCommandWords = 64;
inline constexpr std::size_t kMaxEnvEntries = 32;
inline constexpr std::size_t kMaxReasonChars = 200;
inline constexpr std::int64_t kMaxTimeoutSeconds = 600;
inline constexpr std::int64_t kDefaultTimeoutSeconds = 120;
inline constexpr std::int64_t kMaxOutputBytes = 1 << 20;
inline constexpr std::int64_t kDefaultOutputBytes = 64 << 10;
inline constexpr std::int64_t kMaxListLimit = 100;
inline constexpr std::int64_t kDefaultListLimit = 50;

struct StatusArgs {};

struct ListArgs {
    std::string query;
    std::string provider;
    std::vector<std::string> tags;
    std::int64_t limit = kDefaultListLimit;
    std::int64_t offset = 0;
};

struct DescribeArgs {
    std::string secret;  // a name, or the ID when byID
    bool byID = false;
};

struct RunArgs {
    std::vector<std::string> command;
    // In the order given; each value a parsed reference.
    std::vector<std::pair<std::string, refs::Reference>> env;
    std::string reason;
    std::string cwd;
    std::int64_t timeoutSeconds = kDefaultTimeoutSeconds;
    std::int64_t maxOutputBytes = kDefaultOutputBytes;
};

struct AddArgs {
    std::string app;
    std::string secretName;
};

using ToolArgs = std::variant<StatusArgs, ListArgs, DescribeArgs, RunArgs, AddArgs>;

// The tools/list result: every tool with its schemas.
const boost::json::array& toolList();

// Whether a tool of that name exists.
bool knownTool(std::string_view name);

// The arguments of a call of tool `name` (which exists), or the text of
// what is wrong with them: "command: must hold 1 to 64 words".
base::Result<ToolArgs> parseArguments(std::string_view name, const boost::json::object& arguments);

// `vestrane://SECRET/FIELD` for a secret by name (or by ID) and a field key,
// escaped so that parseReference gives both back.
std::string referenceFor(std::string_view secret, bool byID, std::string_view field);

}  // namespace vestrane::mcp
