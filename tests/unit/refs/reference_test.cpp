#include "refs/reference.h"

#include <gtest/gtest.h>

#include <string>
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
        {"op://vault/item/field", "not a vestrane:// reference"},
        {"VESTRANE://a/b", "not a vestrane:// reference"},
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

}  // namespace
}  // namespace vestrane::refs
