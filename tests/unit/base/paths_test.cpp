#include "base/paths.h"

#include <gtest/gtest.h>

#include "support/test_home.h"

namespace vestrane::base {
namespace {

TEST(CleanPath, Lexical) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},          {".", "."},          {"/", "/"},           {"//", "/"},
        {"a/b", "a/b"},     {"a//b", "a/b"},     {"a/b/", "a/b"},      {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"}, {"/..", "/"},     {"/../../a", "/a"},   {"..", ".."},
        {"../../a", "../../a"}, {"a/../..", ".."}, {"a/..", "."},      {"./a/", "a"},
        {"/a/b/c/../../d", "/a/d"}, {"a/../../b/../c", "../c"},
        {"/home/u/.vestrane/config.json", "/home/u/.vestrane/config.json"}, {".a/..b/...", ".a/..b/..."},
        {"/a/.", "/a"},     {"//a", "/a"},       {"/a/b//", "/a/b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << '"' << in << '"';
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
    EXPECT_EQ(joinPath({"/home/u/", ".vestrane", "config.json"}), "/home/u/.vestrane/config.json");
    EXPECT_EQ(joinPath({"", "a", "", "b/"}), "a/b");
    EXPECT_EQ(joinPath({"/", "..", "x"}), "/x");
    EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(DirName, LastElementRemoved) {
    EXPECT_EQ(dirName("/home/u/.vestrane/config.json"), "/home/u/.vestrane");
    EXPECT_EQ(dirName("/config.json"), "/");
    EXPECT_EQ(dirName("config.json"), ".");
    EXPECT_EQ(dirName("a//b"), "a");
}

TEST(HomeDir, FromEnvironment) {
    {
        testing::ScopedEnv env("HOME", "/home/someone/");
        EXPECT_EQ(*homeDir(), "/home/someone/");
    }
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        testing::ScopedEnv env("HOME", value);
        auto h = homeDir();
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error().text(), "$HOME is not defined");
    }
}

}  // namespace
}  // namespace vestrane::base
