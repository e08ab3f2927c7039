/*
 * Tests how a session describes the process that runs it: random version 4 IDs, New() reading this
 * process's PID, executable and arguments, the setters' rules for name and agent, the CallerInfo
 * JSON, and how a caller name is taken from the parent's executable path. ProcessArgsScope
 * installs an argv for one test. The caller-name tests start this same binary again under a real
 * shell. The kReporting initializer makes that second run write the name it detects to a file and
 * exit before any test starts.
 */
#include "session/session.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/test_home.h"
#include "json/json.h"
#include "session/caller_linux.h"
#include "session/process.h"

namespace vestrane::session {
namespace {

// When the caller-name tests start this test binary under a shell, it only
// reports the name it detects and leaves before any test runs.
constexpr const char* kReportEnv = "VESTRANE_TEST_REPORT_CALLER_NAME";
// The lambda runs during static initialization, before main. In the reporting run it writes
// "name=" and the detected name, then _Exit(0) leaves at once, without running tests, destructors
// or atexit handlers. The flag itself is never read.
[[maybe_unused]] const bool kReporting = [] {
    const char* out = std::getenv(kReportEnv);
    if (out == nullptr) return false;
    std::ofstream(out) << "name=" << detectCallerName();
    std::_Exit(0);
}();

TEST(GenerateUUID, Version4LowerHex) {
    // Version 4 form: groups of 8-4-4-4-12 lower-case hex digits, the third group starting with 4
    // and the fourth with 8, 9, a or b.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = generateUUID();
        ASSERT_TRUE(id.ok());
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so any repeated ID among the 200 makes the size smaller.
    EXPECT_EQ(seen.size(), 200u);
}

// SetProcessArgs gets pointers into m_argv's strings, so the scope keeps them alive. The
// destructor clears the arguments before m_argv is destroyed.
class ProcessArgsScope {
public:
    explicit ProcessArgsScope(std::vector<std::string> argv) : m_argv(std::move(argv)) {
        // The pointers are taken after m_argv is moved into the member and it is never resized
        // afterwards, so they stay valid for the scope's lifetime.
        for (auto& a : m_argv) m_ptrs.push_back(a.data());
        SetProcessArgs(static_cast<int>(m_ptrs.size()), m_ptrs.data());
    }
    ~ProcessArgsScope() { SetProcessArgs(0, nullptr); }

private:
    std::vector<std::string> m_argv;
    std::vector<char*> m_ptrs;
};

TEST(New, DescribesThisProcess) {
    // argv[0] is the name as typed. Args is expected to leave it out, and Executable is expected
    // to be the resolved file.
    ProcessArgsScope args({"vestrane", "--json", "get", "prod-db"});
    auto s = New();
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->PID, ::getpid());
    EXPECT_EQ(s->Executable, std::filesystem::canonical("/proc/self/exe").string())
        << "the resolved file, not the name typed";
    EXPECT_NE(s->Executable, "vestrane");
    EXPECT_EQ(s->Args, (std::vector<std::string>{"--json", "get", "prod-db"}));
    // The expected name is computed from the real parent with the same helpers, so the test does
    // not depend on which program started it.
    EXPECT_EQ(s->Name, callerNameFromPath(parentExecutable(::getppid())));
    EXPECT_FALSE(s->Agent.has_value());
    EXPECT_NE(New()->ID, s->ID);
}

TEST(New, RandomSourceFailureIsAnError) {
    // The lambda returns "no seccomp" when getrandom cannot be denied, the new ID if New() still
    // succeeds, or the error text.
    const std::string err = testing::runInChild([] {
        if (!testing::denyGetrandom()) return std::string("no seccomp");
        auto s = New();
        return s.ok() ? "session " + s->ID : s.error().text();
    });
    if (err == "no seccomp") GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(err, "generate session id: getrandom: Input/output error");
}

TEST(Setters, FrontEndContract) {
    Session s;
    s.Name = "bash";
    // An empty name is ignored and the earlier one is kept.
    s.SetName("");
    EXPECT_EQ(s.Name, "bash");
    s.SetName("deploy");
    EXPECT_EQ(s.Name, "deploy");

    s.SetAgentMeta("ignored", "ignored");
    EXPECT_FALSE(s.Agent.has_value()) << "meta without a credential does nothing";
    // A credential with either part empty sets no agent.
    s.SetAgent("id", "");
    s.SetAgent("", "secret");
    EXPECT_FALSE(s.Agent.has_value());

    s.SetAgent("id1", "secret1");
    // Metadata fields are set one at a time. An empty argument leaves that field as it was, so
    // both calls together give name and description.
    s.SetAgentMeta("Bot", "");
    s.SetAgentMeta("", "Does things");
    ASSERT_TRUE(s.Agent.has_value());
    EXPECT_EQ(json::encode(*s.Agent),
              R"({"id":"id1","secret":"secret1","name":"Bot","description":"Does things"})");

    // A new credential replaces the old one whole, metadata included.
    s.SetAgent("id2", "secret2");
    EXPECT_EQ(json::encode(*s.Agent), R"({"id":"id2","secret":"secret2"})");
    s.SetAgent("", "");
    EXPECT_EQ(s.Agent->ID, "id2");
}

TEST(CallerInfo, CopiesProcessFields) {
    Session s;
    s.ID = "not part of caller info";
    s.PID = 4242;
    s.Executable = "/usr/local/bin/vestrane";
    s.SetAgent("id", "secret");
    // Only process fields appear, not ID or agent. Args is written even when empty, and name is
    // left out while empty.
    EXPECT_EQ(json::encode(s.CallerInfo()), R"({"pid":4242,"executable":"/usr/local/bin/vestrane","args":[]})");

    s.Args = {"get", "a<b"};
    s.Name = "python3";
    EXPECT_EQ(json::encode(s.CallerInfo()),
              R"({"pid":4242,"executable":"/usr/local/bin/vestrane","args":["get","a\u003cb"],"name":"python3"})");
}

TEST(CallerNameFromPath, LastElementWithoutExtension) {
    // Only the last path element counts, and only its last dot-suffix is removed. "archive.tar.gz"
    // gives "archive.tar", and the dot in "my.app" is ignored. A name that starts with its only
    // dot, like ".hidden", gives "", and a trailing dot is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/python3.12", "python3"},
        {"/usr/local/bin/node", "node"},
        {"/bin/bash", "bash"},
        {"/opt/tool/.hidden", ""},
        {"/opt/tool/archive.tar.gz", "archive.tar"},
        {"/opt/my.app/run", "run"},
        {"relative.sh", "relative"},
        {"/opt/tool/trailing.", "trailing"},
        {"", ""},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(callerNameFromPath(path), want) << path;
}

TEST(ReadExeLink, StripsDeletedSuffix) {
    testing::TempDir dir;
    // " (deleted)" is removed only as a suffix with its leading space, so "/x/(deleted)" is kept
    // whole. The 300-character target is read whole.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/python3.12 (deleted)", "/usr/bin/python3.12"},
        {"/usr/bin/node", "/usr/bin/node"},
        {"/x/(deleted)", "/x/(deleted)"},
        {std::string(300, 'a') + " (deleted)", std::string(300, 'a')},
    };
    for (const auto& [target, want] : cases) {
        const std::string link = dir / "link";
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(readExeLink(link).value_or("<none>"), want);
    }
    EXPECT_FALSE(readExeLink(dir / "missing").has_value());
    EXPECT_EQ(parentExecutable(0), "");
}

// Runs this test binary under `shell` and returns the caller name it
// detected. With `deleteShell`, the shell's file is removed after it has
// started and before it starts the child.
std::string callerNameUnder(const std::string& shell, bool deleteShell) {
    testing::TempDir dir;
    const std::string report = dir / "report";
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The child's stdin is the pipe's read end, so "read line" blocks the shell until the parent
    // closes the write end. This gives the parent time to delete the shell's file before the child
    // binary starts.
    int gate[2];
    if (::pipe(gate) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(gate[0], 0);
        ::close(gate[0]);
        ::close(gate[1]);
        ::setenv(kReportEnv, report.c_str(), 1);
        // The trailing ":" keeps the shell from exec'ing the child in its place.
        ::execl(shell.c_str(), shell.c_str(), "-c", "read line; \"$1\"; :", "sh", self.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ::close(gate[0]);
    if (deleteShell) {
        // Wait until the shell is running from the file before removing it.
        const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
        // Polls up to 500 times at 2 ms, about one second, until the child's exe link names the
        // shell, meaning exec has finished. Right after fork it still points at this test binary.
        for (int i = 0; i < 500 && readExeLink(exeLink).value_or("") != shell; ++i) ::usleep(2000);
        ::unlink(shell.c_str());
    }
    ::close(gate[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return testing::readText(report);
}

TEST(DetectCallerName, RealParentProcess) {
    ASSERT_TRUE(std::filesystem::exists("/bin/bash")) << "these cases need bash";
    EXPECT_EQ(callerNameUnder("/bin/bash", false), "name=bash");

    testing::TempDir dir;
    const std::string python = dir / "python3.12";
    std::filesystem::copy_file("/bin/bash", python);
    ::chmod(python.c_str(), 0755);
    // A copy of bash named python3.12 gives "python3", showing the name comes from the parent's
    // file path.
    EXPECT_EQ(callerNameUnder(python, false), "name=python3");

    const std::string doomed = dir / "runner.bin";
    std::filesystem::copy_file("/bin/bash", doomed);
    ::chmod(doomed.c_str(), 0755);
    // Once the file is removed, the parent's exe link ends in " (deleted)". That suffix is
    // stripped and then ".bin", giving "runner".
    EXPECT_EQ(callerNameUnder(doomed, true), "name=runner");
    // Checks that the deletion really happened, so the case above did run against a removed file.
    EXPECT_FALSE(std::filesystem::exists(doomed));
}

}  // namespace
}  // namespace vestrane::session
