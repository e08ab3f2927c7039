// Runs a piece of code with the process's standard output and error going
// to files, and gives back what it wrote there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "output/writer.h"

namespace vestrane::testing {

struct Captured {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string readAll(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

inline Captured captureStdio(const std::function<int()>& fn) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    Captured c;
    c.code = fn();
    (void)output::Stdout().flush();
    (void)output::Stderr().flush();
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    c.out = readAll(out);
    c.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return c;
}

}  // namespace vestrane::testing
