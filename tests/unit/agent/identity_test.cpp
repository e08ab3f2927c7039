#include "agent/identity.h"

#include <gtest/gtest.h>

#include "support/test_home.h"

namespace vestrane::agent {
namespace {

using testing::exists;
using testing::listDir;
using testing::modeOf;
using testing::readText;
using testing::writeText;

bool urlSafeToken(const std::string& s) {
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

TEST(RandomToken, LengthAndAlphabet) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 2}, {2, 3}, {12, 16}, {24, 32}, {100, 134}};
    for (const auto& [n, chars] : cases) {
        auto t = randomToken(n);
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(t->size(), chars) << n;
        EXPECT_TRUE(urlSafeToken(*t)) << *t;
    }
    EXPECT_NE(*randomToken(24), *randomToken(24));
}

class IdentityFile : public testing::TempHome {
protected:
    std::string file() const { return stateDir() + "/agent.json"; }
    void put(const std::string& text) {
        ::mkdir(stateDir().c_str(), 0700);
        writeText(file(), text);
    }
    static std::string form(const Identity& id) {
        std::string s = "{\n  \"id\": \"" + id.ID + "\",\n  \"secret\": \"" + id.Secret + "\"";
        if (!id.Name.empty()) s += ",\n  \"name\": \"" + id.Name + "\"";
        if (!id.Description.empty()) s += ",\n  \"description\": \"" + id.Description + "\"";
        return s + "\n}\n";
    }
};

TEST_F(IdentityFile, PathAndMissingHome) {
    EXPECT_EQ(*Path(), home() + "/.vestrane/agent.json");
    testing::ScopedEnv env("HOME", std::nullopt);
    const std::string want = "resolve home directory: $HOME is not defined";
    EXPECT_EQ(Path().error().text(), want);
    EXPECT_EQ(Load().error().text(), want);
    EXPECT_EQ(EnsureRegistered("n", "d").error().text(), want);
    Identity id{"i", "s", "", ""};
    EXPECT_EQ(Save(&id).error().text(), want);
}

TEST_F(IdentityFile, LoadMissingIsUnwrappedNotExist) {
    auto id = Load();
    ASSERT_FALSE(id.ok());
    EXPECT_TRUE(id.error().is(base::kNotExist));
    EXPECT_EQ(id.error().text(), "open " + file() + ": No such file or directory");
}

TEST_F(IdentityFile, LoadUnreadableIsUnwrapped) {
    ::mkdir(stateDir().c_str(), 0700);
    ::mkdir(file().c_str(), 0700);
    auto id = Load();
    ASSERT_FALSE(id.ok());
    EXPECT_FALSE(id.error().is(base::kNotExist));
    EXPECT_EQ(id.error().text(), "read " + file() + ": Is a directory");
    EXPECT_EQ(EnsureRegistered("n", "d").error().text(), id.error().text());
}

TEST_F(IdentityFile, DamagedFileBlocksRegistrationUntouched) {
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "parse agent identity: syntax error"},
        {"{\"id\": 5}", "parse agent identity: cannot unmarshal number into field id of type string"},
        {"{\"id\":\"abc\",\"secret\":\"\"}", "agent identity is incomplete"},
        {"{\"secret\":\"s\"}", "agent identity is incomplete"},
        {"null", "agent identity is incomplete"},
    };
    for (const auto& [text, want] : cases) {
        put(text);
        EXPECT_EQ(Load().error().text(), want) << text;
        EXPECT_EQ(EnsureRegistered("Bot", "Does things").error().text(), want) << text;
        EXPECT_EQ(readText(file()), text) << "a damaged file must not be replaced";
    }
}

TEST_F(IdentityFile, LoadIgnoresCaseAndExtraKeysAndKeepsValues) {
    put("{\"ID\":\"abc\",\"Secret\":\"xyz\",\"name\":\"  Bot  \",\"owner\":\"x\",\"description\":null}");
    auto id = Load();
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->ID, "abc");
    EXPECT_EQ(id->Secret, "xyz");
    EXPECT_EQ(id->Name, "  Bot  ");
    EXPECT_EQ(id->Description, "");

    ASSERT_TRUE(Save(&*id).ok());
    EXPECT_EQ(readText(file()), "{\n  \"id\": \"abc\",\n  \"secret\": \"xyz\",\n  \"name\": \"  Bot  \"\n}\n");
}

TEST_F(IdentityFile, FirstRegistrationCreatesPrivateFile) {
    auto id = EnsureRegistered("Deploy Bot", "  Uses deployment credentials  ");
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->ID.size(), 16u);
    EXPECT_EQ(id->Secret.size(), 32u);
    EXPECT_TRUE(urlSafeToken(id->ID)) << id->ID;
    EXPECT_TRUE(urlSafeToken(id->Secret)) << id->Secret;
    EXPECT_EQ(id->Name, "Deploy Bot");
    EXPECT_EQ(id->Description, "Uses deployment credentials");
    EXPECT_EQ(readText(file()), form(*id));
    EXPECT_EQ(modeOf(stateDir()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(listDir(stateDir()), std::vector<std::string>{"agent.json"});
}

TEST_F(IdentityFile, RegistrationNeedsNameAndDescription) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bot", ""}, {"Bot", " \t\xe3\x80\x80 "}, {"", "Does things"}, {"", ""}};
    for (const auto& [name, description] : cases) {
        auto id = EnsureRegistered(name, description);
        ASSERT_FALSE(id.ok());
        EXPECT_TRUE(id.error().is(kNameAndDescriptionRequired));
        EXPECT_EQ(id.error().text(), "agent registration requires a name and description");
        EXPECT_FALSE(exists(stateDir())) << "nothing may be written";
    }
}

TEST_F(IdentityFile, LaterRegistrationsKeepCredential) {
    auto first = EnsureRegistered("Deploy Bot", "Uses deployment credentials");
    ASSERT_TRUE(first.ok());
    const std::string before = readText(file());

    auto same = EnsureRegistered("", "   ");
    ASSERT_TRUE(same.ok()) << same.error().text();
    EXPECT_EQ(same->ID, first->ID);
    EXPECT_EQ(same->Secret, first->Secret);
    EXPECT_EQ(readText(file()), before);

    auto renamed = EnsureRegistered(" Release Bot\n", "");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->ID, first->ID);
    EXPECT_EQ(renamed->Secret, first->Secret);
    EXPECT_EQ(renamed->Name, "Release Bot");
    EXPECT_EQ(renamed->Description, "Uses deployment credentials");
    EXPECT_EQ(readText(file()), form(*renamed));
}

TEST_F(IdentityFile, StoredBlankNameStillRequiresOne) {
    put("{\"id\":\"abc\",\"secret\":\"xyz\",\"name\":\"   \",\"description\":\"d\"}");
    EXPECT_TRUE(EnsureRegistered("", "").error().is(kNameAndDescriptionRequired));
    auto id = EnsureRegistered("Bot", "");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->ID, "abc");
    EXPECT_EQ(readText(file()), "{\n  \"id\": \"abc\",\n  \"secret\": \"xyz\",\n  \"name\": \"Bot\",\n"
                                "  \"description\": \"d\"\n}\n");
}

TEST_F(IdentityFile, SaveErrors) {
    EXPECT_EQ(Save(nullptr).error().text(), "agent identity is required");

    writeText(stateDir(), "not a directory");
    Identity id{"i", "s", "n", "d"};
    EXPECT_EQ(Save(&id).error().text(), "create agent dir: mkdir " + stateDir() + ": Not a directory");
}

TEST_F(IdentityFile, SaveEscapesAndKeepsExistingMode) {
    put("old");
    ::chmod(file().c_str(), 0644);
    Identity id{"i", "s", "<Bot & Co>", "\xff"};
    ASSERT_TRUE(Save(&id).ok());
    EXPECT_EQ(readText(file()), "{\n  \"id\": \"i\",\n  \"secret\": \"s\",\n  \"name\": \"\\u003cBot \\u0026 Co\\u003e\",\n"
                                "  \"description\": \"\\ufffd\"\n}\n");
    EXPECT_EQ(modeOf(file()), 0644u);
}

TEST_F(IdentityFile, RandomSourceFailure) {
    const std::string err = testing::runInChild([] {
        if (!testing::denyGetrandom()) return std::string("no seccomp");
        auto id = EnsureRegistered("Bot", "Does things");
        return id.ok() ? std::string("registered") : id.error().text();
    });
    if (err == "no seccomp") GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(err, "generate random token: getrandom: Input/output error");
    EXPECT_FALSE(exists(file()));
}

}  // namespace
}  // namespace vestrane::agent
