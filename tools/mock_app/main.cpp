// vestrane-mock-app: a stand-in for the desktop app on the local socket.
//
// It serves a vault from a JSON fixture, answers every request at once unless
// told to wait, and can misbehave in chosen ways so that the client's error
// paths can be exercised end to end. See README.md for the options.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/io.h"
#include "base/quote.h"
#include "common/vault.h"
#include "server.h"

namespace {

using namespace vestrane;

// Printed to stdout on --help and to stderr after every usage error.
constexpr const char* kUsage =
    "Usage: vestrane-mock-app --socket PATH [options]\n"
    "\n"
    "Options:\n"
    "  --socket PATH          Unix socket to listen on (required)\n"
    "  --vault FILE           vault fixture (JSON); default: a small built-in vault\n"
    "  --server-version V     version reported in the handshake answer\n"
    "  --locked               report the vault as locked and refuse data requests\n"
    "  --mode MODE            approve (default), deny or timeout\n"
    "  --pending N            interim frames sent before each result\n"
    "  --delay-ms N           wait before each result\n"
    "  --record FILE          append every received frame payload, one per line\n"
    "  --pid-file FILE        write the process ID once listening\n"
    "  --fault NAME           misbehave: handshake-wrong-type, no-handshake-reply,\n"
    "                         close-on-handshake, close-mid-frame, oversized-frame,\n"
    "                         stall-mid-frame, non-json, unknown-type, wrong-result,\n"
    "                         empty-object, kill-while-deciding\n"
    "  --fault-at STAGE       request (default) or handshake: where close-mid-frame,\n"
    "                         oversized-frame, stall-mid-frame, non-json, unknown-type and\n"
    "                         empty-object strike\n";

struct Options {
    mock::AppOptions app;
    std::string socketPath;
    std::string vaultFile;
    // Optional so that without the flag the fixture's own version stands. An empty recordFile or
    // pidFile means that file is not wanted.
    std::optional<std::string> serverVersion;
    bool locked = false;
    std::string recordFile;
    std::string pidFile;
};

[[noreturn]] void usageError(const std::string& msg) {
    std::cerr << mock::kProgram << ": " << msg << "\n\n" << kUsage;
    // Exit status 2 marks a bad command line, apart from status 1 for runtime failures in fail().
    std::exit(2);
}

[[noreturn]] void fail(const std::string& msg) {
    std::cerr << mock::kProgram << ": " << msg << "\n";
    std::exit(1);
}

std::int64_t parseCount(const std::string& flag, const std::string& text) {
    char* end = nullptr;
    // errno is cleared because strtoll sets it only on failure, such as ERANGE for out-of-range
    // text.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The empty check matters because for "" strtoll leaves end at the terminator, which would
    // pass as 0. "12x" fails the end check and "-1" fails the sign check, while leading spaces, as
    // in " 5", are accepted.
    if (text.empty() || *end != '\0' || errno != 0 || v < 0) {
        usageError(flag + " wants a non-negative integer, got " + base::quote(text));
    }
    return v;
}

template <class T>
T orUsageError(base::Result<T> r) {
    if (!r) usageError(r.error().text());
    return std::move(*r);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help exits at once with status 0, even after other options.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (arg == "--locked") {
            o.locked = true;
            continue;
        }
        // Every option but --locked takes the next argument as its value, even one starting with
        // --. This check comes before the name is known, so a lone trailing unknown option reports
        // a missing value. A repeated option keeps its last value.
        if (i + 1 >= argc) usageError("missing value for " + arg);
        const std::string val = argv[++i];
        if (arg == "--socket") {
            o.socketPath = val;
        } else if (arg == "--vault") {
            o.vaultFile = val;
        } else if (arg == "--server-version") {
            o.serverVersion = val;
        } else if (arg == "--mode") {
            o.app.mode = orUsageError(mock::parseMode(val));
        } else if (arg == "--pending") {
            o.app.pending = parseCount(arg, val);
        } else if (arg == "--delay-ms") {
            o.app.delayMs = parseCount(arg, val);
        } else if (arg == "--record") {
            o.recordFile = val;
        } else if (arg == "--pid-file") {
            o.pidFile = val;
        } else if (arg == "--fault") {
            o.app.fault = orUsageError(mock::parseFault(val));
        } else if (arg == "--fault-at") {
            o.app.faultAt = orUsageError(mock::parseFaultAt(val));
        } else {
            usageError("unknown option " + arg);
        }
    }
    if (o.socketPath.empty()) usageError("--socket is required");
    return o;
}

// Globals because cleanupFiles runs from atexit and from the signal thread, and neither can pass
// it arguments.
std::string g_socketPath;
std::string g_pidFile;

void cleanupFiles() {
    ::unlink(g_socketPath.c_str());
    if (!g_pidFile.empty()) ::unlink(g_pidFile.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Large answers are built and dropped again for every request.
    base::tuneHeap(base::HeapUse::SharedByThreads);
    Options opts = parseOptions(argc, argv);

    auto vault = [&]() -> mock::Vault {
        if (opts.vaultFile.empty()) return mock::Vault::builtin();
        auto loaded = mock::Vault::loadFile(opts.vaultFile);
        if (!loaded) fail(loaded.error().text());
        return std::move(*loaded);
    }();
    // Applied after loading, so the flags override the fixture's values.
    if (opts.serverVersion) vault.setServerVersion(*opts.serverVersion);
    if (opts.locked) vault.setLocked(true);

    base::Fd record;
    if (!opts.recordFile.empty()) {
        // O_APPEND lets several runs add to the same record file.
        record = base::Fd(::open(opts.recordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!record.valid()) fail(base::Error::fromErrno("open " + opts.recordFile, errno).text());
    }
    mock::App app(opts.app, std::move(vault), std::move(record));

    // Signals are taken by one thread with sigwait; every other thread
    // inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The signals are blocked before any other thread starts, so all threads inherit the mask and
    // the signals wait for sigwait instead of ending the process. SIGPIPE is then ignored, so
    // writing to a closed client fails with an error.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    g_socketPath = opts.socketPath;
    auto listener = mock::listenOn(g_socketPath);
    if (!listener) fail(listener.error().text());
    // Registered only after listening succeeds, so a failed start leaves the path alone. fail()
    // calls exit, which runs it.
    std::atexit(cleanupFiles);

    if (!opts.pidFile.empty()) {
        g_pidFile = opts.pidFile;
        const std::string pid = std::to_string(::getpid()) + "\n";
        base::Fd pf(::open(g_pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!pf.valid() || !base::writeAll(pf.get(), pid.data(), pid.size()).ok()) {
            fail(base::Error::fromErrno("write " + g_pidFile, errno).text());
        }
    }

    std::thread([stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // std::_Exit skips atexit handlers, so the files are removed here first.
        cleanupFiles();
        // Connection threads may be mid-exchange; nothing of theirs needs
        // unwinding, so leave without running destructors under them.
        std::_Exit(0);
    }).detach();

    // std::endl flushes, so a parent reading stdout learns that the socket is listening and any
    // pid file is written.
    std::cout << "ready" << std::endl;

    // Whatever acceptLoop returns is treated as an error and ends the process with status 1.
    fail(mock::acceptLoop(*listener, app).text());
}
