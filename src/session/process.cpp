#include "session/process.h"

namespace vestrane::session {

namespace {
std::string g_programName;
std::vector<std::string> g_args;
}  // namespace

void SetProcessArgs(int argc, char** argv) {
    g_programName = argc > 0 && argv[0] ? argv[0] : "";
    g_args.clear();
    for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
}

const std::string& ProgramName() { return g_programName; }
const std::vector<std::string>& ProcessArgs() { return g_args; }

}  // namespace vestrane::session
