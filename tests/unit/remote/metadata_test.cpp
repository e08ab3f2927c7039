#include "remote/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace vestrane::remote {
namespace {

using json::encode;

TEST(RequestMeta, WhatEachOperationLeavesOut) {
    struct Case {
        const char* name;
        AuthRequestMeta meta;
        std::string want;
    };
    protocol::ListOpts blank;
    blank.Reason = " \t";
    blank.Provider = "\u3000";
    blank.Search = "\n";
    protocol::ListOpts limitOnly;
    limitOnly.Limit = 5;
    protocol::ListOpts negativeOffset;
    negativeOffset.Offset = -3;
    negativeOffset.Tags = {""};
    const std::vector<Case> cases = {
        {"list, nothing set", listMeta({}), "{}"},
        {"list, only blank texts: the filter goes too", listMeta(blank), "{}"},
        {"list, limit only: pagination keeps what is present", listMeta(limitOnly), R"({"pagination":{"limit":5}})"},
        {"list, a negative offset and one empty tag stay", listMeta(negativeOffset),
         R"({"filter":{"tags":[""]},"pagination":{"offset":-3}})"},
        {"get, blank name", getMeta({" ", "s1"}, ""), R"({"secret_id":"s1"})"},
        {"get, blank ID", getMeta({"db", "\t"}, "why"), R"({"reason":"why","secret_name":"db"})"},
        {"blobs, absent list is written as null, empty ID stays", blobsMeta("", std::nullopt, " "),
         R"({"field_keys":null,"secret_id":""})"},
        {"blobs, empty list stays", blobsMeta("s1", std::vector<std::string>{}, "r"),
         R"({"field_keys":[],"reason":"r","secret_id":"s1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.meta), c.want) << c.name;
}

TEST(RequestMeta, AgentIDAndSecretAlwaysNameAndDescriptionUnlessBlank) {
    AuthRequestMeta meta = getMeta({"db", ""}, "");
    addAgent(meta, {"", "", "  ", "\u00a0"});
    EXPECT_EQ(encode(meta), R"({"agent_id":"","agent_secret":"","secret_name":"db"})");
    addAgent(meta, {"a1", "s", " bot ", "d"});
    EXPECT_EQ(encode(meta), R"({"agent_description":"d","agent_id":"a1","agent_name":" bot ","agent_secret":"s",)"
                            R"("secret_name":"db"})");
}

TEST(RequestMeta, BlankIsOnlyUnicodeWhiteSpace) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"\u00a0\u3000\u2009\u0085", true},
        {"  x  ", false},
        {"\u200b", false},    // zero-width space is not white space
        {"\xc0\xa0", false},  // an overlong space is invalid, not blank
    };
    for (const auto& [text, blank] : cases) {
        EXPECT_EQ(getMeta({}, text).Reason.has_value(), !blank) << text;
        protocol::ListOpts opts;
        opts.Provider = text;
        EXPECT_EQ(listMeta(opts).Filter.has_value(), !blank) << text;
    }
}

TEST(RequestMeta, WritingSortsKeysAndEscapes) {
    protocol::ListOpts opts;
    opts.Reason = "a<b>&c";
    opts.Provider = "aws";
    opts.Search = "\u2028y";
    opts.Tags = {"t1", "t2"};
    opts.Offset = 2;
    opts.Limit = -1;
    AuthRequestMeta meta = listMeta(opts);
    addAgent(meta, {"id", "s", "n", "d"});
    meta.FieldKeys = std::vector<std::string>{"k"};
    meta.SecretID = "i";
    meta.SecretName = "n";
    EXPECT_EQ(encode(meta),
              R"({"agent_description":"d","agent_id":"id","agent_name":"n","agent_secret":"s","field_keys":["k"],)"
              R"("filter":{"provider":"aws","search":"\u2028y","tags":["t1","t2"]},)"
              R"("pagination":{"limit":-1,"offset":2},"reason":"a\u003cb\u003e\u0026c",)"
              R"("secret_id":"i","secret_name":"n"})");
}

template <class R>
std::vector<std::string_view> declaredNames() {
    return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.name...}; }, R::jsonFields());
}

// The backend has always received the filing with its keys in ascending
// order; a member added out of order would change that silently.
TEST(RequestMeta, FilingMembersAreDeclaredInAscendingOrder) {
    const std::vector<std::vector<std::string_view>> records = {
        declaredNames<AuthRequestBody>(),
        declaredNames<AuthRequestMeta>(),
        declaredNames<AuthRequestFilter>(),
        declaredNames<AuthRequestPagination>(),
    };
    for (const auto& names : records) {
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << names.front();
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << names.front();
    }
}

}  // namespace
}  // namespace vestrane::remote
