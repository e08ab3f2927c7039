// The process's own argument vector, recorded once by the entry point.
#pragma once

#include <string>
#include <vector>

namespace vestrane::session {

void SetProcessArgs(int argc, char** argv);
// The program name as started (argv[0]); empty when there was none.
const std::string& ProgramName();
// The arguments after the program name.
const std::vector<std::string>& ProcessArgs();

}  // namespace vestrane::session
