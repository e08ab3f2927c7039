#include "refs/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vestrane::refs {
namespace {

TEST(Reference, Parses) {
    struct Case {
        std::string text;
        bool byID;
        std::string secret;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"vestrane://GitHub Token/access_token", false, "GitHub Token", "access_token"},
        {"vestrane://Prod%20DB/password", false, "Prod DB", "password"},
        {"vestrane://a%2Fb%25c/k%2fey", false, "a/b%c", "k/ey"},
        {"vestrane://Caf\xc3\xa9 \xe2\x9c\x93/cl\xc3\xa9", false, "Caf\xc3\xa9 \xe2\x9c\x93", "cl\xc3\xa9"},
        {"vestrane://id:550e8400-e29b/api_key", true, "550e8400-e29b", "api_key"},
        {"vestrane://id%3Aodd/key", false, "id:odd", "key"},
        {"vestrane://id:a%2Fb/key", true, "a/b", "key"},
        {"vestrane://%69d:x/key", false, "id:x", "key"},  // only a literal "id:" names an ID
        {"vestrane://n/%00", false, "n", std::string(1, '\0')},
        {"vestrane://a?b#c/f?x", false, "a?b#c", "f?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parseReference(c.text);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->byID, c.byID);
        EXPECT_EQ(r->secret, c.secret);
        EXPECT_EQ(r->field, c.field);
    }
}

TEST(Reference, RefusesWithTheReferenceNamed) {
    struct Case {
        std::string text;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"vestrane:/a/b", "not a vestrane:// reference"},
        {"vestrane://only-a-name", "missing field (want vestrane://SECRET/FIELD)"},
        {"vestrane:///field", "empty secret name"},
        {"vestrane://id:/field", "empty secret ID"},
        {"vestrane://name/", "empty field"},
        {"vestrane://a/b/c", "more than two parts (write a / inside a name or field as %2F)"},
        {"vestrane://a/b/", "more than two parts (write a / inside a name or field as %2F)"},
        {"vestrane://a%2/b", "bad escape \"%2\""},
        {"vestrane://a/b%", "bad escape \"%\""},
        {"vestrane://a/b%g1", "bad escape \"%g1\""},
        {"vestrane://a\x1b/b", ""},  // valid: controls are quoted only in messages
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parseReference(c.text);
        if (c.cause.empty()) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kBadReference));
        EXPECT_EQ(r.error().text(), "invalid secret reference \"" + c.text + "\": " + c.cause);
    }
}

TEST(Reference, TextThatIsNoReferenceIsNotRepeated) {
    // It may well be the value itself, given where a reference belongs.
    for (const std::string text : {"op://vault/item/field", "VESTRANE://a/b", "hunter2", ""}) {
        SCOPED_TRACE(text);
        auto r = parseReference(text);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kBadReference));
        EXPECT_EQ(r.error().text(),
                  "invalid secret reference: it does not begin with vestrane:// (want vestrane://SECRET/FIELD)");
    }
}

TEST(Reference, WholeSecrets) {
    const std::vector<std::tuple<std::string, bool, std::string, std::string>> cases = {
        {"vestrane://Local PG", false, "Local PG", ""},
        {"vestrane://Local%20PG", false, "Local PG", ""},
        {"vestrane://id:550e", true, "550e", ""},
        {"vestrane://a%2Fb", false, "a/b", ""},
        {"vestrane://Local PG/password", false, "",
         "invalid secret reference \"vestrane://Local PG/password\": a whole secret has no field (want "
         "vestrane://SECRET; write a / inside a name as %2F)"},
        {"vestrane://", false, "", "invalid secret reference \"vestrane://\": empty secret name"},
        {"Local PG", false, "", "invalid secret reference: it does not begin with vestrane:// (want vestrane://SECRET)"},
    };
    for (const auto& [text, byID, secret, error] : cases) {
        SCOPED_TRACE(text);
        auto r = parseSecretReference(text);
        if (!error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->byID, byID);
        EXPECT_EQ(r->secret, secret);
        EXPECT_TRUE(r->field.empty());
    }
}

TEST(Reference, FormattedReferencesReadBackAndStayOneWord) {
    using namespace std::string_literals;
    struct Case {
        bool byID;
        std::string secret;
        std::string field;
        std::string want;
    };
    const std::vector<Case> cases = {
        {false, "Local PG", "password", "vestrane://Local%20PG/password"},
        {false, "id:literal", "k", "vestrane://id%3Aliteral/k"},
        {true, "550e-84", "api_key", "vestrane://id:550e-84/api_key"},
        {false, "a/b%c|d{e}#f", "k/1 x", "vestrane://a%2Fb%25c%7Cd%7Be%7D%23f/k%2F1%20x"},
        {false, "'$\"`\\", "\t\n\0"s, "vestrane://%27%24%22%60%5C/%09%0A%00"},
        // Printable non-ASCII stays readable; invisible or broken bytes do not.
        {false, "Caf\xc3\xa9 \xe2\x9c\x93", "cl\xc3\xa9", "vestrane://Caf\xc3\xa9%20\xe2\x9c\x93/cl\xc3\xa9"},
        {false, "a\xc2\xa0" "b\xe2\x80\xae", "\xff", "vestrane://a%C2%A0b%E2%80%AE/%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Reference secret;
        secret.byID = c.byID;
        secret.secret = c.secret;
        const std::string text = formatReference(secret, c.field);
        EXPECT_EQ(text, c.want);
        auto back = parseReference(text);
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(back->byID, c.byID);
        EXPECT_EQ(back->secret, c.secret);
        EXPECT_EQ(back->field, c.field);
    }
}

}  // namespace
}  // namespace vestrane::refs
