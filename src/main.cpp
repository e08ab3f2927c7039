// Process entry: runs one command and exits with its code.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "session/process.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    vestrane::session::SetProcessArgs(argc, argv);
    int code = 4;
    try {
        std::vector<std::string> args;
        if (argc > 1) args.assign(argv + 1, argv + argc);
        code = vestrane::cmd::Run(args);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        code = 4;
    }
    std::cout.flush();
    std::cerr.flush();
    return code;
}
