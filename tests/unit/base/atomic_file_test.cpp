#include "base/atomic_file.h"

#include <fcntl.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/io.h"
#include "support/test_home.h"

namespace vestrane::base {
namespace {

using testing::listDir;
using testing::modeOf;
using testing::readText;
using testing::writeText;

class AtomicFile : public ::testing::Test {
protected:
    AtomicFile() : m_oldMask(::umask(022)) {}
    ~AtomicFile() override { ::umask(m_oldMask); }
    testing::TempDir dir;

private:
    mode_t m_oldMask;
};

TEST_F(AtomicFile, NewFileInNewDirectories) {
    const std::string sub = dir / "a/b";
    ASSERT_TRUE(makeDirs(sub, 0700).ok());
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(sub), 0700u);

    const std::string data("line one\n\0binary\xff\n", 18);
    ASSERT_TRUE(writeFileAtomic(sub + "/f.json", data, 0600).ok());
    EXPECT_EQ(readText(sub + "/f.json"), data);
    EXPECT_EQ(modeOf(sub + "/f.json"), 0600u);
    EXPECT_EQ(listDir(sub), std::vector<std::string>{"f.json"});

    // The umask applies to a new file as it would to a plain create.
    ::umask(077);
    ASSERT_TRUE(writeFileAtomic(sub + "/g", "x", 0644).ok());
    EXPECT_EQ(modeOf(sub + "/g"), 0600u);
}

TEST_F(AtomicFile, ReplacementKeepsModeAndShrinks) {
    const std::string f = dir / "f";
    writeText(f, std::string(1000, 'o'), 0644);
    ASSERT_TRUE(writeFileAtomic(f, "new", 0600).ok());
    EXPECT_EQ(readText(f), "new");
    EXPECT_EQ(modeOf(f), 0644u);

    ::chmod(f.c_str(), 0400);
    ASSERT_TRUE(writeFileAtomic(f, "again", 0600).ok());
    EXPECT_EQ(readText(f), "again");
    EXPECT_EQ(modeOf(f), 0400u);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"f"});
}

TEST_F(AtomicFile, FailedWriteKeepsOldFileAndCleansUp) {
    const std::string f = dir / "f";
    const std::string old = "{\n  \"old\": true\n}\n";
    writeText(f, old, 0644);
    const std::string err = testing::runInChild([&] {
        testing::limitFileSize(100);
        auto s = writeFileAtomic(f, std::string(5000, 'n'), 0600);
        return s.ok() ? std::string("written") : s.error().text();
    });
    EXPECT_EQ(err.rfind("write " + dir.path() + "/.f.tmp-", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with(": File too large")) << err;
    EXPECT_EQ(readText(f), old);
    EXPECT_EQ(modeOf(f), 0644u);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"f"});
}

TEST_F(AtomicFile, RenameOntoDirectoryFailsCleanly) {
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    auto s = writeFileAtomic(dir / "d", "x", 0600);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().text().ends_with(" " + (dir / "d") + ": Is a directory")) << s.error().text();
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"d"});
}

TEST_F(AtomicFile, SymlinkChainReplacesFinalTarget) {
    // link -> rel (relative) -> sub/real
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    writeText(dir / "sub/real", "old", 0640);
    ASSERT_EQ(::symlink("sub/real", (dir / "rel").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "rel").c_str(), (dir / "link").c_str()), 0);

    ASSERT_TRUE(writeFileAtomic(dir / "link", "new", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((dir / "rel").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readText(dir / "sub/real"), "new");
    EXPECT_EQ(modeOf(dir / "sub/real"), 0640u);
    EXPECT_EQ(listDir(dir / "sub"), std::vector<std::string>{"real"});
}

TEST_F(AtomicFile, DanglingSymlinkCreatesItsTarget) {
    ASSERT_EQ(::symlink("missing", (dir / "link").c_str()), 0);
    ASSERT_TRUE(writeFileAtomic(dir / "link", "made", 0600).ok());
    EXPECT_EQ(readText(dir / "missing"), "made");
    EXPECT_EQ(modeOf(dir / "missing"), 0600u);
}

// Output files of a secret value: an existing name is refused unless the
// caller allows replacing it, and a replacement takes the new file's bits
// rather than keeping looser ones.
TEST_F(AtomicFile, RefuseOrReplaceWithNewMode) {
    struct Case {
        const char* name;
        std::function<void(const std::string& f)> setUp;
        Existing existing;
        bool wantExist;            // refused with kExist
        std::string wantContent;   // of the file the name reaches afterwards
        mode_t wantMode;
    };
    const std::vector<Case> cases = {
        {"refuse: no file yet", [](const std::string&) {}, Existing::Refuse, false, "new", 0600},
        {"refuse: a file", [](const std::string& f) { writeText(f, "old", 0644); }, Existing::Refuse, true, "old",
         0644},
        {"refuse: a dangling link", [](const std::string& f) { ::symlink("nowhere", f.c_str()); }, Existing::Refuse,
         true, "", 0},
        {"new mode: a looser file", [](const std::string& f) { writeText(f, "old", 0644); }, Existing::NewMode,
         false, "new", 0600},
        {"keep mode: a looser file", [](const std::string& f) { writeText(f, "old", 0644); }, Existing::KeepMode,
         false, "new", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir d;
        const std::string f = d / "out";
        c.setUp(f);
        auto s = writeFileAtomic(f, "new", 0600, FileTrust::Any, c.existing);
        EXPECT_EQ(!s.ok() && s.error().is(kExist), c.wantExist) << (s.ok() ? "ok" : s.error().text());
        if (c.wantExist) {
            EXPECT_EQ(s.error().text(), "create " + f + ": File exists");
        }
        if (c.wantMode != 0) {
            EXPECT_EQ(readText(f), c.wantContent);
            EXPECT_EQ(modeOf(f), c.wantMode);
        }
        EXPECT_EQ(listDir(d.path()), std::vector<std::string>{"out"});
    }
}

TEST_F(AtomicFile, SymlinkLoopIsAnError) {
    ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
    auto s = writeFileAtomic(dir / "a", "x", 0600);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().text().ends_with(": Too many levels of symbolic links")) << s.error().text();
}

TEST_F(AtomicFile, MakeDirsLeavesExistingAndRejectsFiles) {
    ASSERT_EQ(::mkdir((dir / "keep").c_str(), 0755), 0);
    ASSERT_TRUE(makeDirs(dir / "keep", 0700).ok());
    EXPECT_EQ(modeOf(dir / "keep"), 0755u);
    ASSERT_TRUE(makeDirs(dir / "keep/new/", 0700).ok());
    EXPECT_EQ(modeOf(dir / "keep"), 0755u);
    EXPECT_EQ(modeOf(dir / "keep/new"), 0700u);

    writeText(dir / "file", "x");
    auto s = makeDirs(dir / "file/sub", 0700);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "mkdir " + (dir / "file") + ": Not a directory");
}

TEST_F(AtomicFile, ReadFile) {
    writeText(dir / "f", std::string("a\0b", 3));
    auto r = readFile(dir / "f");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::string("a\0b", 3));

    auto missing = readFile(dir / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kNotExist));
    EXPECT_EQ(missing.error().text(), "open " + (dir / "none") + ": No such file or directory");

    auto isDir = readFile(dir.path());
    ASSERT_FALSE(isDir.ok());
    EXPECT_FALSE(isDir.error().is(kNotExist));
    EXPECT_EQ(isDir.error().text(), "read " + dir.path() + ": Is a directory");
}

// A state file is only read or replaced when it and the directories that
// hold it are ours and private; special files are refused without blocking.
// The size a reader expects only sizes its first read: a file that has
// grown or shrunk since is read to its end, and the limit still holds.
TEST_F(AtomicFile, ReadAllWhateverSizeWasExpected) {
    const std::string data(20000, 'x');
    writeText(dir / "f", data);
    for (const std::size_t expect : {0, 1, 100, 19999, 20000, 20001, 70000}) {
        Fd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
        auto text = readAll(fd.get(), "read f", SIZE_MAX, expect);
        ASSERT_TRUE(text.ok()) << expect;
        EXPECT_EQ(*text, data) << expect;
        Fd limited(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
        auto over = readAll(limited.get(), "read f", 19999, expect);
        ASSERT_FALSE(over.ok()) << expect;
        EXPECT_EQ(over.error().text(), "read f: more than 19999 bytes");
    }
}

TEST_F(AtomicFile, StateFileChecks) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& stateDir)> setUp;  // gives the path to use
        std::string wantRead;  // "" for success; "$D" stands for the state directory
        std::string wantWrite;
    };
    const std::vector<Case> cases = {
        {"private file, others may read", [](const std::string& d) {
             writeText(d + "/f", "x", 0644);
             return d + "/f";
         }, "", ""},
        {"file writable by others", [](const std::string& d) {
             writeText(d + "/f", "x", 0666);
             return d + "/f";
         }, "$D/f is writable by others", "$D/f is writable by others"},
        {"file writable by its group", [](const std::string& d) {
             writeText(d + "/f", "x", 0620);
             return d + "/f";
         }, "$D/f is writable by its group", "$D/f is writable by its group"},
        {"directory writable by others", [](const std::string& d) {
             writeText(d + "/f", "x");
             ::chmod(d.c_str(), 0777);
             return d + "/f";
         }, "$D is writable by others", "$D is writable by others"},
        {"a FIFO does not block", [](const std::string& d) {
             ::mkfifo((d + "/f").c_str(), 0600);
             return d + "/f";
         }, "$D/f is not a regular file", "$D/f is not a regular file"},
        {"a link to an endless device", [](const std::string& d) {
             ::symlink("/dev/zero", (d + "/f").c_str());
             return d + "/f";
         }, "$D/f is not a regular file", "/dev/zero is not a regular file"},
        {"too large", [](const std::string& d) {
             writeText(d + "/f", std::string(kMaxStateFileSize + 1, 'x'));
             return d + "/f";
         }, "$D/f is larger than 64 KiB", "$D/f is larger than 64 KiB"},
        {"a link into a directory others may write", [](const std::string& d) {
             ::mkdir((d + "/open").c_str(), 0700);
             ::chmod((d + "/open").c_str(), 0777);
             writeText(d + "/open/real", "x");
             ::symlink((d + "/open/real").c_str(), (d + "/f").c_str());
             return d + "/f";
         }, "$D/open is writable by others", "$D/open is writable by others"},
    };
    auto expand = [](std::string text, const std::string& d) {
        if (auto at = text.find("$D"); at != std::string::npos) text.replace(at, 2, d);
        return text;
    };
    for (const auto& c : cases) {
        testing::TempDir base;
        const std::string d = base / "state";
        ::mkdir(d.c_str(), 0700);
        const std::string path = c.setUp(d);
        auto r = readStateFile(path);
        EXPECT_EQ(r ? std::string() : r.error().text(), expand(c.wantRead, d)) << c.name;
        auto w = writeFileAtomic(path, "new", 0600, FileTrust::Private);
        EXPECT_EQ(w ? std::string() : w.error().text(), expand(c.wantWrite, d)) << c.name;
    }
}

TEST_F(AtomicFile, StateFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    writeText(dir / "f", "x");
    ASSERT_EQ(::chown((dir / "f").c_str(), 65534, 65534), 0);
    EXPECT_EQ(readStateFile(dir / "f").error().text(), (dir / "f") + " is owned by another user");
    EXPECT_EQ(writeFileAtomic(dir / "f", "y", 0600, FileTrust::Private).error().text(),
              (dir / "f") + " is owned by another user");
    EXPECT_EQ(readText(dir / "f"), "x");
}

// A signal that would end the process, arriving while the temporary file
// exists, waits until the file has taken its place: nothing is left beside
// it that begins with the data.
TEST_F(AtomicFile, EndingSignalsWaitForTheRename) {
    const std::string data(32 << 20, 's');
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(sig));
        testing::TempDir d;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const struct rlimit noCore {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            timer_t timer;
            struct sigevent ev {};
            ev.sigev_notify = SIGEV_SIGNAL;
            ev.sigev_signo = sig;
            struct itimerspec soon {};
            soon.it_value.tv_nsec = 2'000'000;
            if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0 || ::timer_settime(timer, 0, &soon, nullptr) != 0) {
                ::_exit(3);
            }
            (void)writeFileAtomic(d / "f", data, 0600);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        // Either the signal came before the save began, or after it ended.
        const auto names = listDir(d.path());
        EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"f"}) << ::testing::PrintToString(names);
        if (!names.empty()) {
            EXPECT_EQ(readText(d / "f").size(), data.size());
        }
    }
}

// An output file that may receive a secret lands only where the user meant
// it: links that another user could have planted are not followed, and only
// a regular file is ever replaced.
TEST_F(AtomicFile, OutputTargets) {
    struct Case {
        const char* name;
        std::function<std::string(const testing::TempDir& d)> setUp;  // gives the path to write
        Existing existing;
        std::string wantError;  // "" for a write that succeeds; DIR stands for the directory
    };
    const bool root = ::geteuid() == 0;
    auto foreignLink = [](const testing::TempDir& d, mode_t dirMode) {
        ::mkdir((d / "shared").c_str(), dirMode);
        ::chmod((d / "shared").c_str(), dirMode);
        writeText(d / "victim", "keep");
        ::symlink((d / "victim").c_str(), (d / "shared/out").c_str());
        if (::lchown((d / "shared/out").c_str(), 65534, 65534) != 0) return std::string();
        return d / "shared/out";
    };
    // A copy of the null device where one can be made: a fault here must not
    // cost the machine its /dev/null. Others cannot replace /dev/null anyway.
    auto device = [root](const testing::TempDir& d) {
        if (!root) return std::string("/dev/null");
        ::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
        return d / "null";
    };
    const std::vector<Case> cases = {
        {"a new file", [](const testing::TempDir& d) { return d / "out"; }, Existing::NewMode, ""},
        {"our link to a file", [](const testing::TempDir& d) {
             writeText(d / "real", "old");
             ::symlink("real", (d / "out").c_str());
             return d / "out";
         }, Existing::NewMode, ""},
        {"another user's link in a shared directory",
         [&](const testing::TempDir& d) { return foreignLink(d, 01777); }, Existing::NewMode,
         "not following the symbolic link DIR/shared/out: it belongs to another user and sits in a directory that "
         "others can write to"},
        {"another user's link in a private directory",
         [&](const testing::TempDir& d) { return foreignLink(d, 0755); }, Existing::NewMode, ""},
        {"without leave to replace, a planted link exists",
         [&](const testing::TempDir& d) { return foreignLink(d, 01777); }, Existing::Refuse,
         "create DIR/shared/out: File exists"},
        {"a device", device, Existing::NewMode, "DEV is not a regular file"},
        {"a device, without leave to replace", device, Existing::Refuse, "DEV is not a regular file"},
        {"a FIFO", [](const testing::TempDir& d) {
             ::mkfifo((d / "out").c_str(), 0600);
             return d / "out";
         }, Existing::NewMode, "DIR/out is not a regular file"},
        {"a directory", [](const testing::TempDir& d) { return d.path(); }, Existing::NewMode,
         "DIR is not a regular file"},
        {"a link to a device", [&](const testing::TempDir& d) {
             ::symlink(device(d).c_str(), (d / "out").c_str());
             return d / "out";
         }, Existing::NewMode, "DEV is not a regular file"},
        {"standard output", [](const testing::TempDir&) { return std::string("/dev/stdout"); }, Existing::NewMode,
         "standard output is not a file"},
        {"standard output, without leave to replace", [](const testing::TempDir&) { return std::string("/dev/fd/1"); },
         Existing::Refuse, "standard output is not a file"},
        {"another descriptor", [](const testing::TempDir&) { return std::string("/proc/self/fd/0"); },
         Existing::NewMode, "standard input is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir d;
        const std::string path = c.setUp(d);
        if (path.empty()) {
            ASSERT_FALSE(root) << "root could not give a link away";
            continue;  // only root can plant another user's link
        }
        std::string want = c.wantError;
        for (std::size_t at; (at = want.find("DEV")) != std::string::npos;) want.replace(at, 3, device(d));
        for (std::size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, d.path());
        const auto checked = checkOutputTarget(path, c.existing);
        const auto written = writeFileAtomic(path, "new", 0600, FileTrust::Output, c.existing);
        EXPECT_EQ(checked ? std::string() : checked.error().text(), want);
        EXPECT_EQ(written ? std::string() : written.error().text(), want);
        if (!want.empty()) {
            EXPECT_TRUE(written.error().is(kUnsafeTarget) || written.error().is(kExist));
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Temporary files of ours that a crash left are removed by the next save,
// unless they are recent enough to belong to a save in progress.
TEST_F(AtomicFile, StaleTemporariesAreRemoved) {
    writeText(dir / ".f.tmp-0123456789ab", "agent secret");
    writeText(dir / ".f.tmp-fresh", "in progress");
    writeText(dir / ".g.tmp-0123456789ab", "another file's");
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (dir / ".f.tmp-0123456789ab").c_str(), old, 0);
    ::utimensat(AT_FDCWD, (dir / ".g.tmp-0123456789ab").c_str(), old, 0);
    ASSERT_TRUE(writeFileAtomic(dir / "f", "x", 0600, FileTrust::Private).ok());
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{".f.tmp-fresh", ".g.tmp-0123456789ab", "f"}));
}

}  // namespace
}  // namespace vestrane::base
