// Process entry: runs one command and exits with its code.
#include <exception>
#include <string>
#include <vector>

#include "base/core_files.h"
#include "base/heap.h"
#include "cmd/cmd.h"
#include "output/writer.h"
#include "session/process.h"

// Exits with 4 when the command throws, after printing the exception's text to standard error. On
// either path both output streams are flushed before returning, and a failed flush leaves the exit
// code as it was.
int main(int argc, char** argv) {
    vestrane::base::noCoreFiles();
    vestrane::base::tuneHeap(vestrane::base::HeapUse::ShortRun);
    vestrane::session::SetProcessArgs(argc, argv);
    // The code stays 4 if anything throws before Run returns.
    int code = 4;
    try {
        std::vector<std::string> args;
        if (argc > 1) args.assign(argv + 1, argv + argc);
        code = vestrane::cmd::Run(args);
    } catch (const std::exception& e) {
        vestrane::output::Stderr() << "Error: " << e.what() << "\n";
        code = 4;
    }
    (void)vestrane::output::Stdout().flush();
    (void)vestrane::output::Stderr().flush();
    return code;
}
