// The command-line front end: global flags, dispatch and the commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vestrane::cmd {

// What a run tells its caller; the process exits with the number.
enum class ExitCode : int {
    Success = 0,
    Denied = 1,       // the user denied the request, or it timed out
    NotFound = 2,     // no such secret
    Unavailable = 3,  // the app is not running, or local mode is unavailable
    Failure = 4,      // any other error
    // run only, as env(1) has them; otherwise run exits with its program's status.
    ProgramNotRunnable = 126,  // found but cannot be run
    ProgramNotFound = 127,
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
// The same for a command line whose command is "run": global flags count
// only before the program, that is before the first "--" or, without one,
// before the first word that is neither a flag of run nor a global flag.
// Gives "run", its flags, then "--" and the program's words untouched.
std::vector<std::string> parseRunGlobalFlags(const std::vector<std::string>& args);
void printUsage();

// A failed write to standard output: reported as "write standard output:
// <reason>", giving 4. A reader that closed the pipe is no failure of ours:
// nothing is said and the result is 0 (where SIGPIPE is not ignored, it has
// ended the process already, as it ends any program).
ExitCode outputFailure(const base::Error& err);

// The commands, each given the words after its name.
ExitCode runVersion(const std::vector<std::string>& args);
ExitCode runConnect(const std::vector<std::string>& args);
ExitCode runList(const std::vector<std::string>& args);
ExitCode runSearch(const std::vector<std::string>& args);
ExitCode runGet(const std::vector<std::string>& args);
ExitCode runAdd(const std::vector<std::string>& args);
ExitCode runStatus(const std::vector<std::string>& args);
ExitCode runRead(const std::vector<std::string>& args);
ExitCode runInject(const std::vector<std::string>& args);
ExitCode runFields(const std::vector<std::string>& args);
ExitCode runMcp(const std::vector<std::string>& args);
// Given its own flags, then "--" and the program's words when there is a
// program (see parseRunGlobalFlags).
ExitCode runRun(const std::vector<std::string>& args);
// Whether `word` is a flag of run that takes the next word as its value.
bool runFlagTakesValue(std::string_view word);

}  // namespace vestrane::cmd
