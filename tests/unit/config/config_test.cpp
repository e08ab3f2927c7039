#include "config/config.h"

#include <gtest/gtest.h>

#include "support/test_home.h"

namespace vestrane::config {
namespace {

using testing::exists;
using testing::listDir;
using testing::modeOf;
using testing::readText;
using testing::writeText;

struct NormalizeCase {
    const char* in;
    const char* want;
};

TEST(NormalizeBackendURL, CanonicalForm) {
    const NormalizeCase cases[] = {
        {"https://relay.example.com", "https://relay.example.com"},
        {"HTTPS://relay.example.com", "https://relay.example.com"},
        {"HtTp://relay.example.com", "http://relay.example.com"},
        {"https://relay.example.com/", "https://relay.example.com"},
        {"https://relay.example.com/api/relay/", "https://relay.example.com/api/relay"},
        {"https://h/a//b/./c/../d", "https://h/a/b/d"},
        {"https://h/../../x", "https://h/x"},
        {"https://h/a/..", "https://h"},
        {"https://h//", "https://h"},
        {"https://h/%2e%2E/x/%2E", "https://h/x"},
        {"https://h/v1?token=abc#frag", "https://h/v1"},
        {"https://h?x=1", "https://h"},
        {"https://h#top", "https://h"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"https://Relay.Example.COM:8443/Api", "https://Relay.Example.COM:8443/Api"},
        {"https://user:p%40ss@h/x/", "https://user:p%40ss@h/x"},
        {"http://[::1]:9000/v1/", "http://[::1]:9000/v1"},
        {"https://h/a%20b/c%2Fd/", "https://h/a%20b/c%2Fd"},
        {"https://h/a%2Fb/..", "https://h"},
    };
    for (const auto& c : cases) {
        auto got = NormalizeBackendURL(c.in);
        ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.in;
        // Canonical text is a fixed point.
        auto again = NormalizeBackendURL(*got);
        ASSERT_TRUE(again.ok()) << *got;
        EXPECT_EQ(*again, *got);
    }
}

TEST(NormalizeBackendURL, Errors) {
    const NormalizeCase cases[] = {
        {"", "backend URL is required"},
        {"relay.example.com", "backend URL must use http or https"},
        {"localhost:8080", "backend URL must use http or https"},
        {"//relay.example.com/x", "backend URL must use http or https"},
        {"ftp://relay.example.com", "backend URL must use http or https"},
        {"https:relay.example.com", "backend URL must include a host"},
        {"https:/api", "backend URL must include a host"},
        {"https://", "backend URL must include a host"},
        {"https:///path", "backend URL must include a host"},
        {"https://h:abc/", "invalid backend URL: invalid port \":abc\" after host"},
        {"https://h:80:90/", "invalid backend URL: invalid port \":80:90\" after host"},
        {"https://[::1]:8x/", "invalid backend URL: invalid port \":8x\" after host"},
        {"https://h/%zz", "invalid backend URL: invalid URL escape \"%zz\""},
        {"https://h/a%2", "invalid backend URL: invalid URL escape \"%2\""},
        {"https://h/\x01", "invalid backend URL: invalid control character in URL"},
        {"https://h/a\x7f", "invalid backend URL: invalid control character in URL"},
        {"https://h/a b", "invalid backend URL: invalid character \" \" in URL"},
        {"https://h\xc3\xa9/", "invalid backend URL: invalid character \"\xc3\xa9\" in URL"},
        {"https://[::1/", "invalid backend URL: mismatch"},
    };
    for (const auto& c : cases) {
        auto got = NormalizeBackendURL(c.in);
        ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
        EXPECT_EQ(got.error().text(), c.want) << c.in;
        // parseBackendURL is the same check.
        auto parsed = parseBackendURL(c.in);
        ASSERT_FALSE(parsed.ok()) << c.in;
        EXPECT_EQ(parsed.error().text(), c.want);
    }
}

TEST(ParseBackendURL, Parts) {
    auto u = parseBackendURL("HTTPS://me:pw@Relay.Example:8443/a/../b/?q#f");
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->Scheme, "https");
    EXPECT_TRUE(u->HasUserInfo);
    EXPECT_EQ(u->UserInfo, "me:pw");
    EXPECT_EQ(u->HostPort, "Relay.Example:8443");
    EXPECT_EQ(u->Path, "/b");
}

struct ValidateCase {
    Config cfg;
    const char* want;  // empty: valid
};

TEST(Validate, RulesByMode) {
    const ValidateCase cases[] = {
        {{"local", "/tmp/agent.sock", "", ""}, ""},
        // Fields the mode does not use are not checked.
        {{"local", "/tmp/agent.sock", "ftp://bad", ""}, ""},
        {{"local", "", "", ""}, "local config requires socket_path"},
        {{"remote", "", "https://relay.example.com/", "vault-1"}, ""},
        {{"remote", "/tmp/agent.sock", "", "vault-1"}, "remote config requires backend_url"},
        {{"remote", "", "ftp://relay.example.com", "vault-1"}, "backend URL must use http or https"},
        // The URL is checked before the vault ID.
        {{"remote", "", "relay", ""}, "backend URL must use http or https"},
        {{"remote", "", "https://relay.example.com", ""}, "remote config requires vault_id"},
        {{"", "/tmp/agent.sock", "", ""}, "invalid mode \"\""},
        {{"Local", "/tmp/agent.sock", "", ""}, "invalid mode \"Local\""},
        {{"remote\n", "", "https://h", "v"}, "invalid mode \"remote\\n\""},
    };
    for (const auto& c : cases) {
        auto s = c.cfg.Validate();
        if (*c.want == '\0') {
            EXPECT_TRUE(s.ok()) << c.cfg.Mode << ": " << s.error().text();
        } else {
            ASSERT_FALSE(s.ok()) << c.cfg.Mode;
            EXPECT_EQ(s.error().text(), c.want);
        }
    }
}

class ConfigFile : public testing::TempHome {
protected:
    std::string file() const { return stateDir() + "/config.json"; }
    void put(const std::string& text) {
        ::mkdir(stateDir().c_str(), 0700);
        writeText(file(), text);
    }
};

TEST_F(ConfigFile, PathIsUnderHomeAndCleaned) {
    auto p = Path();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, home() + "/.vestrane/config.json");

    testing::ScopedEnv slash("HOME", home() + "//");
    EXPECT_EQ(*Path(), home() + "/.vestrane/config.json");
}

TEST_F(ConfigFile, HomeMissing) {
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        testing::ScopedEnv env("HOME", value);
        const std::string want = "resolve home directory: $HOME is not defined";
        EXPECT_EQ(Path().error().text(), want);
        EXPECT_EQ(Load().error().text(), want);
        EXPECT_EQ(Save({"local", "/tmp/s", "", ""}).error().text(), want);
    }
}

TEST_F(ConfigFile, LoadWithoutFileIsNotConfigured) {
    auto c = Load();
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().is(kNotConfigured));
    EXPECT_EQ(c.error().text(), "vestrane is not configured");
}

TEST_F(ConfigFile, LoadFailures) {
    const NormalizeCase cases[] = {
        {"{", "parse config: incomplete JSON"},
        {"not json", "parse config: syntax error"},
        {"{\"mode\":\"local\",\"socket_path\":\"/s\"} {}", "parse config: extra data"},
        {"{\"mode\": 1}", "parse config: cannot unmarshal number into field mode of type string"},
        {"[]", "parse config: cannot unmarshal array into field value of type object"},
        {"null", "invalid mode \"\""},
        {"{}", "invalid mode \"\""},
        {"{\"mode\":\"Local\",\"socket_path\":\"/s\"}", "invalid mode \"Local\""},
        {"{\"mode\":\"local\"}", "local config requires socket_path"},
        {"{\"mode\":\"local\",\"socket_path\":\"\"}", "local config requires socket_path"},
        {"{\"mode\":\"local\",\"socket_path\":null}", "local config requires socket_path"},
        {"{\"mode\":\"remote\",\"vault_id\":\"v\"}", "remote config requires backend_url"},
        {"{\"mode\":\"remote\",\"backend_url\":\"ftp://h\",\"vault_id\":\"v\"}",
         "backend URL must use http or https"},
        {"{\"mode\":\"remote\",\"backend_url\":\"https://h\"}", "remote config requires vault_id"},
    };
    for (const auto& c : cases) {
        put(c.in);
        auto got = Load();
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().text(), c.want) << c.in;
        EXPECT_EQ(readText(file()), c.in) << "loading must not change the file";
    }
}

TEST_F(ConfigFile, LoadUnreadableIsReadError) {
    ::mkdir(stateDir().c_str(), 0700);
    ::mkdir(file().c_str(), 0700);
    auto got = Load();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "read config: read " + file() + ": Is a directory");
    EXPECT_FALSE(got.error().is(kNotConfigured));
}

TEST_F(ConfigFile, LoadMatchesKeysWithoutCaseAndKeepsValues) {
    put("  {\"Mode\":\"remote\",\"BACKEND_URL\":\"https://Relay.example/api/\",\"vault_id\":\"v1\",\"extra\":[1]}\n\n");
    auto c = Load();
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->Mode, "remote");
    EXPECT_EQ(c->BackendURL, "https://Relay.example/api/") << "stored URLs are not normalised on load";
    EXPECT_EQ(c->VaultID, "v1");
    EXPECT_EQ(c->SocketPath, "");
}

TEST_F(ConfigFile, SaveWritesExactFileInPrivateDir) {
    ASSERT_TRUE(Save({"local", "/tmp/agent.sock", "", ""}).ok());
    EXPECT_EQ(readText(file()), "{\n  \"mode\": \"local\",\n  \"socket_path\": \"/tmp/agent.sock\"\n}\n");
    EXPECT_EQ(modeOf(stateDir()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);

    ASSERT_TRUE(Save({"remote", "", "https://relay.example.com/v1", "vault-<1>&"}).ok());
    EXPECT_EQ(readText(file()),
              "{\n  \"mode\": \"remote\",\n  \"backend_url\": \"https://relay.example.com/v1\",\n"
              "  \"vault_id\": \"vault-\\u003c1\\u003e\\u0026\"\n}\n");
    EXPECT_EQ(listDir(stateDir()), std::vector<std::string>{"config.json"});

    auto back = Load();
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->VaultID, "vault-<1>&");
}

TEST_F(ConfigFile, SaveKeepsExistingModeAndDirectory) {
    ::mkdir(stateDir().c_str(), 0755);
    ::chmod(stateDir().c_str(), 0755);
    put("old");
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(Save({"local", "/s", "", ""}).ok());
    EXPECT_EQ(modeOf(file()), 0644u);
    EXPECT_EQ(modeOf(stateDir()), 0755u);
    EXPECT_EQ(readText(file()), "{\n  \"mode\": \"local\",\n  \"socket_path\": \"/s\"\n}\n");
}

TEST_F(ConfigFile, SaveRejectsInvalidWithoutWriting) {
    auto s = Save({"remote", "", "https://relay.example.com", ""});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "remote config requires vault_id");
    EXPECT_FALSE(exists(stateDir()));

    put("previous");
    s = Save({"Remote", "", "https://relay.example.com", "v"});
    EXPECT_EQ(s.error().text(), "invalid mode \"Remote\"");
    EXPECT_EQ(readText(file()), "previous");
}

TEST_F(ConfigFile, SaveCannotCreateDir) {
    writeText(stateDir(), "a file where the directory belongs");
    auto s = Save({"local", "/s", "", ""});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "create config dir: mkdir " + stateDir() + ": Not a directory");
}

TEST_F(ConfigFile, SaveThroughSymlinkReplacesTarget) {
    testing::TempDir elsewhere;
    const std::string real = elsewhere / "real.json";
    writeText(real, "old", 0640);
    ::mkdir(stateDir().c_str(), 0700);
    ASSERT_EQ(::symlink(real.c_str(), file().c_str()), 0);

    ASSERT_TRUE(Save({"local", "/s", "", ""}).ok());
    struct stat st {};
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
    EXPECT_EQ(readText(real), "{\n  \"mode\": \"local\",\n  \"socket_path\": \"/s\"\n}\n");
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_EQ(listDir(elsewhere.path()), std::vector<std::string>{"real.json"});
}

}  // namespace
}  // namespace vestrane::config
