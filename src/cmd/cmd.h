// The command-line front end: global flags, dispatch and the commands.
#pragma once

#include <string>
#include <vector>

namespace vestrane::cmd {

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

std::vector<std::string> parseGlobalFlags(const std::vector<std::string>& args);
void printUsage();

int runVersion();
int runConnect(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runSearch(const std::vector<std::string>& args);
int runGet(const std::vector<std::string>& args);
int runAdd(const std::vector<std::string>& args);
int runStatus();

}  // namespace vestrane::cmd
