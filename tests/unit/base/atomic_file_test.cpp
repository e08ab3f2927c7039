#include "base/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vestrane::base
