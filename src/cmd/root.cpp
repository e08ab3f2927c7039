#include <cerrno>
#include <string_view>

#include "cmd/cmd.h"
#include "output/formatter.h"
#include "output/writer.h"

namespace vestrane::cmd {

bool flagJSON = false;
std::string flagSocketPath;
std::string flagBackend;
std::string flagName;
std::string flagAgentName;
std::string flagAgentDescription;

namespace {

constexpr std::string_view kUsage =
    "Usage: vestrane <command> [flags]\n"
    "\n"
    "vestrane CLI \u2014 access secrets from the vestrane desktop app.\n"
    "Communicates with the running app via Unix domain socket or remote relay.\n"
    "Requests may prompt in the app; approved scopes are reused for the same\n"
    "registered agent until they expire.\n"
    "\n"
    "Commands:\n"
    "  connect    Persist local or remote connection mode\n"
    "  list       List all secrets in the vault\n"
    "  search     Search secrets by name (paginated)\n"
    "  get        Get a secret's metadata and sensitive values (two-step)\n"
    "  add        Request the app to create a new secret\n"
    "  status     Check connection to the vestrane app\n"
    "  version    Print CLI version\n"
    "\n"
    "Global Flags:\n"
    "  --json              Output in JSON format\n"
    "  --socket-path <p>   Path to Unix domain socket (default: auto-detected)\n"
    "  --backend <url>     Backend URL used by remote connect/mode\n"
    "  --name <name>       Caller display name shown in approval prompt\n"
    "                      (default: auto-detected from parent process)\n"
    "  --agent-name <n>    Human-readable name for this registered agent\n"
    "  --agent-description <text>\n"
    "                      What this agent is used for\n"
    "\n"
    "Run \"vestrane <command> --help\" for detailed help on a command.\n"
    "\n"
    "Exit Codes:\n"
    "  0    Success\n"
    "  1    User denied the request or timeout\n"
    "  2    Secret not found\n"
    "  3    vestrane app is not running / local mode unavailable\n"
    "  4    Other error\n";

std::string* valueFlag(std::string_view word) {
    if (word == "--socket-path") return &flagSocketPath;
    if (word == "--backend") return &flagBackend;
    if (word == "--name") return &flagName;
    if (word == "--agent-name") return &flagAgentName;
    if (word == "--agent-description") return &flagAgentDescription;
    return nullptr;
}

struct Command {
    std::string_view name;
    ExitCode (*run)(const std::vector<std::string>& args);
};

// read, run, inject, fields and mcp stand beside the commands of the usage text,
// which scripts compare byte for byte, and are not listed there.
constexpr Command kCommands[] = {
    {"connect", runConnect}, {"list", runList},     {"search", runSearch},   {"get", runGet},
    {"add", runAdd},         {"status", runStatus}, {"version", runVersion}, {"read", runRead},
    {"run", runRun},         {"inject", runInject}, {"fields", runFields},  {"mcp", runMcp},
};

// Takes the global flag at `args[i]`, if it is one, with its value, and
// moves `i` onto the last word it used. The next word is the value whatever
// it looks like; a value flag at the very end is dropped.
bool takeGlobalFlag(const std::vector<std::string>& args, std::size_t& i) {
    if (args[i] == "--json") {
        flagJSON = true;
        return true;
    }
    if (std::string* target = valueFlag(args[i])) {
        if (i + 1 < args.size()) *target = args[++i];
        return true;
    }
    return false;
}

// Whether the command word, the first that is no global flag or value of
// one, is "run".
bool commandIsRun(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") continue;
        if (valueFlag(args[i])) {
            ++i;
            continue;
        }
        return args[i] == "run";
    }
    return false;
}

// What a command wrote to standard output must have arrived: a write that
// failed (a full disk, a device error) turns its success into a failure.
ExitCode endOutput(ExitCode code) {
    const auto flushed = output::Stdout().flush();
    if (flushed.ok()) return code;
    const ExitCode failed = outputFailure(flushed.error());
    return code == ExitCode::Success ? failed : code;
}

}  // namespace

ExitCode outputFailure(const base::Error& err) {
    if (err.sysErrno() == EPIPE) return ExitCode::Success;
    output::PrintError(output::Stderr(), err.sysErrno() != 0
                                             ? base::Error::fromErrno("write standard output", err.sysErrno())
                                             : err.wrap("write standard output"));
    return ExitCode::Failure;
}

void printUsage() { output::Stderr() << kUsage; }

std::vector<std::string> parseGlobalFlags(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    rest.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!takeGlobalFlag(args, i)) rest.push_back(args[i]);
    }
    return rest;
}

std::vector<std::string> parseRunGlobalFlags(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    rest.reserve(args.size() + 1);
    bool seenCommand = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (takeGlobalFlag(args, i)) continue;
        const std::string& word = args[i];
        if (!seenCommand) {
            seenCommand = true;
            rest.push_back(word);
            continue;
        }
        if (word == "--") break;
        if (runFlagTakesValue(word)) {
            rest.push_back(word);
            if (i + 1 < args.size()) rest.push_back(args[++i]);
            continue;
        }
        // run's own switches, or a flag it reports as unknown.
        if (word.starts_with('-')) {
            rest.push_back(word);
            continue;
        }
        break;  // the program
    }
    if (i < args.size()) {
        rest.emplace_back("--");
        if (args[i] == "--") ++i;
        rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    }
    return rest;
}

ExitCode runVersion(const std::vector<std::string>&) {
    output::Stdout() << "vestrane " VESTRANE_VERSION "\n";
    return ExitCode::Success;
}

int Run(const std::vector<std::string>& args) {
    // run passes everything from its program on to the program untouched;
    // every other command takes global flags anywhere.
    std::vector<std::string> rest = commandIsRun(args) ? parseRunGlobalFlags(args) : parseGlobalFlags(args);
    if (rest.empty()) {
        printUsage();
        return static_cast<int>(ExitCode::Failure);
    }
    const std::string& command = rest.front();
    const std::vector<std::string> cmdArgs(rest.begin() + 1, rest.end());
    if (command == "-h" || command == "help" || command == "--help") {
        printUsage();
        return static_cast<int>(ExitCode::Success);
    }
    for (const auto& c : kCommands) {
        if (command == c.name) return static_cast<int>(endOutput(c.run(cmdArgs)));
    }
    output::Stderr() << "Unknown command: " << command << "\n\n";
    printUsage();
    return static_cast<int>(ExitCode::Failure);
}

}  // namespace vestrane::cmd
