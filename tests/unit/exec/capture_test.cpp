/*
 * Tests runCaptured, which starts a program, waits for it and returns its exit code or signal,
 * with its standard output and error as text. Shell turns a script into a Program for /bin/sh with
 * its own environment, and run() hands runCaptured two masks built from the same name/value pairs.
 * The cases cover what the program sees and leaves, secret masking across writes, UTF-8
 * replacement and byte limits, and working-directory and start failures. They also cover timeouts
 * and cancellation that end the whole process group, an inherited ignored SIGCHLD, and the helpers
 * validUtf8Prefix and signalName.
 */
#include "exec/capture.h"

#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vestrane::exec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// `sh -c script` with `env` as its whole environment.
struct Shell {
    std::vector<std::string> words;
    // The argv and envp of p hold data() pointers into words and env, so p is only usable while
    // this Shell lives and its strings are unchanged.
    std::vector<std::string> env;
    Program p;
    Shell(std::string script, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"})
        : words{"sh", "-c", std::move(script)}, env(std::move(environment)) {
        p.name = "sh";
        p.candidates = {"/bin/sh"};
        for (auto& w : words) p.argv.push_back(w.data());
        // The trailing nullptr ends the list in the form exec calls take; envp below is ended the
        // same way.
        p.argv.push_back(nullptr);
        for (auto& e : env) p.envp.push_back(e.data());
        p.envp.push_back(nullptr);
    }
};

// Builds a mask in which each value is replaced by its name; with {"TOKEN","abcdef"} the text
// abcdef reads back as <redacted:TOKEN>.
refs::OutputMask maskOf(std::vector<std::pair<std::string, std::string>> values) {
    std::vector<refs::OutputMask::Secret> secrets;
    for (auto& [name, value] : values) secrets.push_back({name, base::SecretString(value)});
    return refs::OutputMask(std::move(secrets));
}

base::Result<Captured> run(const Shell& sh, CaptureOptions opts = {},
                           std::vector<std::pair<std::string, std::string>> values = {}) {
    return runCaptured(sh.p, opts, maskOf(values), maskOf(values));
}

TEST(Capture, WhatTheProgramLeaves) {
    struct Case {
        const char* script;
        std::optional<int> exitCode;
        int signal;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
        {"kill -TERM $$", std::nullopt, SIGTERM, "", ""},
        // Standard input is empty, not ours: cat ends at once.
        {"cat; echo done", 0, 0, "done\n", ""},
        // Bytes that are not UTF-8 come back as U+FFFD.
        {"printf 'a\\377b'", 0, 0, "a\xEF\xBF\xBD" "b", ""},
        // Nothing of ours is open in the program but its three streams.
        {"ls /proc/$$/fd", 0, 0, "0\n1\n2\n", ""},
        // Its own process group.
        {"read -r p c s pp pgrp rest < /proc/$$/stat; test $pgrp = $$ && echo leader", 0, 0, "leader\n", ""},
    };
    // A descriptor opened without close-on-exec must not reach the program.
    const int stray = ::open("/dev/null", O_RDONLY);
    // The stray descriptor stays open through every case, so the "0 1 2" listing shows it did not
    // reach the program.
    for (const auto& c : cases) {
        auto r = run(Shell(c.script));
        ASSERT_TRUE(r) << c.script << ": " << r.error().text();
        EXPECT_EQ(r->exitCode, c.exitCode) << c.script;
        EXPECT_EQ(r->signal, c.signal) << c.script;
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->err, c.err) << c.script;
        EXPECT_FALSE(r->timedOut || r->canceled || r->truncated) << c.script;
    }
    ::close(stray);
}

TEST(Capture, ValuesAreMaskedAlsoWhenSplitAcrossWrites) {
    // The value abcdef reaches standard output in two writes 0.1 s apart, so the mask has to catch
    // a value split between reads; the stderr write checks the other stream's mask.
    Shell sh("printf 'key=abc'; sleep 0.1; printf 'def\\n'; printf 'abcdef' >&2");
    auto r = run(sh, {}, {{"TOKEN", "abcdef"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "key=<redacted:TOKEN>\n");
    EXPECT_EQ(r->err, "<redacted:TOKEN>");
}

TEST(Capture, EachStreamIsCutToTheLimitOnACharacterBoundary) {
    struct Case {
        const char* script;
        std::size_t max;
        std::string out;
        bool truncated;
    };
    // With max 3, "ab\303\251" keeps only "ab", because the two-byte é would need bytes 3 and 4; a
    // limit of 0 cuts even a three-byte output.
    const Case cases[] = {
        {"head -c 300000 /dev/zero | tr '\\0' a", 10, "aaaaaaaaaa", true},
        {"printf abc", 3, "abc", false},
        {"printf 'ab\\303\\251'", 3, "ab", true},  // "abé": the é would not fit whole
        {"printf abc", 0, "", true},
    };
    for (const auto& c : cases) {
        CaptureOptions opts;
        opts.maxOutputBytes = c.max;
        auto r = run(Shell(c.script), opts);
        ASSERT_TRUE(r) << c.script << ": " << r.error().text();
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->truncated, c.truncated) << c.script;
        // Exit status 0 for the 300000-byte case shows the cut did not stop the program; its
        // output past the limit was still read off.
        EXPECT_EQ(r->exitCode, 0) << c.script;
    }
}

TEST(Capture, WorkingDirectory) {
    CaptureOptions opts;
    opts.cwd = "/tmp";
    auto r = run(Shell("pwd"), opts);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "/tmp\n");

    opts.cwd = "/nonexistent-dir";
    auto missing = run(Shell("pwd"), opts);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "working directory \"/nonexistent-dir\": no such file or directory");
    // A missing working directory is reported as kNotRunnable, with the directory quoted in the
    // text.
    EXPECT_TRUE(missing.error().is(kNotRunnable));
}

TEST(Capture, ProgramThatCannotStart) {
    Shell sh("true");
    sh.p.name = "no-such-program";
    sh.p.candidates = {"/nonexistent/no-such-program"};
    auto r = runCaptured(sh.p, {}, maskOf({}), maskOf({}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kNotFound));
    EXPECT_EQ(r.error().text(), "start \"no-such-program\": not found in PATH");
}

bool alive(pid_t pid) {
    // A zombie is gone for our purposes: it runs nothing.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char state = 0;
    const int n = std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
    // The third field of /proc/<pid>/stat is the state letter; Z marks a zombie, and a missing
    // file means the process is gone.
    return n == 1 && state != 'Z';
}

// A timeout and a cancellation stop the whole group: SIGTERM, and SIGKILL
// for what ignores it once the grace has passed; nothing is left running.
TEST(Capture, TimeoutAndCancelStopTheGroup) {
    struct Case {
        const char* name;
        const char* script;
        bool cancel;
        int signal;
    };
    // Each script prints its background sleep's pid first. With TERM ignored, SIGTERM does not end
    // the run, so SIGKILL after the 300 ms grace is what ends it.
    const Case cases[] = {
        {"timeout", "sleep 30 & echo $!; wait", false, SIGTERM},
        {"timeout, TERM ignored", "trap '' TERM; sleep 30 & echo $!; wait; wait", false, SIGKILL},
        {"cancel", "sleep 30 & echo $!; wait", true, SIGTERM},
    };
    for (const auto& c : cases) {
        CaptureOptions opts;
        // Cancel cases get a 30 s timeout, so only the eventfd write, 300 ms in, can end them
        // before the 3 s bound checked below.
        opts.timeout = c.cancel ? 30s : 300ms;
        opts.killGrace = 300ms;
        base::Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        opts.cancelFd = cancel.get();
        std::thread canceller;
        if (c.cancel) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                // Adding 1 to the eventfd counter makes it readable, and the run takes that as
                // cancellation.
                const std::uint64_t one = 1;
                (void)!::write(cancel.get(), &one, sizeof one);
            });
        }
        const auto start = Clock::now();
        auto r = run(Shell(c.script), opts);
        if (canceller.joinable()) canceller.join();
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_LT(Clock::now() - start, 3s) << c.name;
        EXPECT_EQ(r->timedOut, !c.cancel) << c.name;
        EXPECT_EQ(r->canceled, c.cancel) << c.name;
        EXPECT_EQ(r->signal, c.signal) << c.name;
        EXPECT_EQ(r->exitCode, std::nullopt) << c.name;
        // The script's first output is the background sleep's pid; atoi stops at the newline after
        // it.
        const pid_t background = std::atoi(r->out.c_str());
        ASSERT_GT(background, 0) << c.name << ": " << r->out;
        // Waits up to 50 × 20 ms = 1 s for the group's sleep to be gone.
        for (int i = 0; i < 50 && alive(background); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(background)) << c.name;
    }
}

// A SIGCHLD ignored by whoever started us would have the kernel reap the
// program before its status is read; it is ignored again afterwards.
TEST(Capture, StatusSurvivesAnIgnoredSigchld) {
    struct sigaction ignore {}, old {}, after {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    // Runs with SIGCHLD ignored. The next call restores the old disposition and returns the one in
    // effect after the run, so SIG_IGN there shows runCaptured put the ignore back.
    auto r = run(Shell("exit 7"));
    ::sigaction(SIGCHLD, &old, &after);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exitCode, 7);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// Bad bytes become U+FFFD before the cut, which never splits a character.
TEST(Capture, ValidUtf8Prefix) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
        bool cut;
    };
    // After replacement, a\xFF b is 5 bytes (a + 3 + b): max 4 keeps a and the whole U+FFFD, and
    // max 3 keeps only a. The cut-short a\xE2\x82 becomes 1 + 3 + 3 = 7 bytes, which fits max 7
    // with no cut.
    const Case cases[] = {
        {"abc", 3, "abc", false},
        {"abc", 2, "ab", true},
        {"", 0, "", false},
        {"a", 0, "", true},
        {"ab\xC3\xA9", 3, "ab", true},
        {"ab\xC3\xA9", 4, "ab\xC3\xA9", false},
        {"a\xFF" "b", 5, "a\xEF\xBF\xBD" "b", false},
        {"a\xFF" "b", 3, "a", true},
        {"a\xFF" "b", 4, "a\xEF\xBF\xBD", true},
        // A sequence cut short by the end is bad bytes too.
        {"a\xE2\x82", 7, "a\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        // The variable cut starts opposite to the expected value, so each case shows that
        // validUtf8Prefix writes it.
        bool cut = !c.cut;
        EXPECT_EQ(validUtf8Prefix(c.text, c.max, cut), c.want) << c.text << " " << c.max;
        EXPECT_EQ(cut, c.cut) << c.text << " " << c.max;
    }
}

TEST(Capture, SignalNames) {
    EXPECT_EQ(signalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(signalName(SIGKILL), "SIGKILL");
    EXPECT_EQ(signalName(SIGSEGV), "SIGSEGV");
}

}  // namespace
}  // namespace vestrane::exec
