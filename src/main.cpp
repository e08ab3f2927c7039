// Process entry: runs one command and exits with its code.
#include <malloc.h>

#include <exception>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "output/writer.h"
#include "session/process.h"

int main(int argc, char** argv) {
    // One short run: keep large buffers on the heap instead of fresh mappings,
    // so growing a multi-megabyte result extends in place rather than paying
    // a new mapping, a copy and page faults at every doubling.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    vestrane::session::SetProcessArgs(argc, argv);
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
