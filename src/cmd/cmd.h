// The command-line front end: global flags, dispatch and the commands.
#pragma once

#include <string>
#include <vector>

namespace vestrane::cmd {

// What a run tells its caller; the process exits with the number.
enum class ExitCode : int {
    Success = 0,
    Denied = 1,       // the user denied the request, or it timed out
    NotFound = 2,     // no such secret
    Unavailable = 3,  // the app is not running, or local mode is unavailable
    Failure = 4,      // any other error
};

// Global flag values: written once while the arguments are parsed, read after.
extern bool flagJSON;
extern std::string flagSocketPath;
extern std::string flagBackend;
extern std::string flagName;
extern std::string flagAgentName;
extern std::string flagAgentDescription;

// Runs one command for the process arguments after the program name and
// returns the exit code.
int Run(const std::vector<std::string>& args);

// Removes the global flags wherever they stand, storing their values.
std::vector<std::string> parseGlobalFlags(const std::vector<std::string>& args);
void printUsage();

// The commands, each given the words after its name.
ExitCode runVersion(const std::vector<std::string>& args);
ExitCode runConnect(const std::vector<std::string>& args);
ExitCode runList(const std::vector<std::string>& args);
ExitCode runSearch(const std::vector<std::string>& args);
ExitCode runGet(const std::vector<std::string>& args);
ExitCode runAdd(const std::vector<std::string>& args);
ExitCode runStatus(const std::vector<std::string>& args);

}  // namespace vestrane::cmd
