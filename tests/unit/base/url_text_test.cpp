#include "base/url_text.h"

#include <gtest/gtest.h>

namespace vestrane::base {
namespace {

// Passwords hold any byte: a "/", a space, a quote, an "@", or no scheme
// around them at all. None of them may survive in what is shown.
TEST(UrlText, PasswordsAreNeverShown) {
    struct Case {
        std::string_view url;
        std::string_view info;     // userInfo
        std::string_view hidden;   // hidePassword
    };
    const Case cases[] = {
        {"http://alice:pw@proxy:3128", "alice:pw", "http://alice:***@proxy:3128"},
        {"alice:pw@proxy.invalid:99999", "alice:pw", "alice:***@proxy.invalid:99999"},
        {"http://alice:p/w d'x@proxy:8080/path", "alice:p/w d'x", "http://alice:***@proxy:8080/path"},
        {"https://alice:p@ss@relay.example/api", "alice:p@ss", "https://alice:***@relay.example/api"},
        {"https://alice@relay.example/", "alice", "https://alice@relay.example/"},
        {"https://relay.example/a@b", "", "https://relay.example/a@b"},
        {"https://relay.example:8443/a@b", "", "https://relay.example:8443/a@b"},
        {"https://relay.example", "", "https://relay.example"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(userInfo(c.url), c.info);
        EXPECT_EQ(hidePassword(c.url), c.hidden);
    }
}

TEST(UrlText, CredentialsLeaveMessages) {
    struct Case {
        std::string_view url;
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"alice:pw@proxy.invalid:99999", "Unsupported proxy syntax in 'alice:pw@proxy.invalid:99999'",
         "Unsupported proxy syntax in 'proxy.invalid:99999'"},
        {"http://alice:p/w d'x@proxy:1", "Could not resolve proxy: http://alice:p/w d'x@proxy:1",
         "Could not resolve proxy: http://proxy:1"},
        {"http://alice:s%2Fcret@proxy:1", "password s/cret refused; also s%2Fcret",
         "password *** refused; also ***"},
        {"http://proxy:1", "Could not resolve proxy: proxy", "Could not resolve proxy: proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(withoutCredentials(c.text, {c.url}), c.want);
    }
}

}  // namespace
}  // namespace vestrane::base
