#include "remote/metadata.h"

#include <gtest/gtest.h>

namespace vestrane::remote {
namespace {

TEST(PruneNilMap, Table) {
    struct Case {
        const char* name;
        MetaMap in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "{}"},
        {"only nulls", {{"a", {}}, {"b", {}}}, "{}"},
        {"empty values stay",
         {{"s", ""}, {"i", std::int64_t{0}}, {"l", protocol::StringList(std::vector<std::string>{})}},
         R"({"i":0,"l":[],"s":""})"},
        {"absent list is a value", {{"keys", protocol::StringList()}}, R"({"keys":null})"},
        {"nested all null is dropped", {{"filter", MetaMap{{"provider", {}}, {"tags", {}}}}, {"x", "y"}},
         R"({"x":"y"})"},
        {"nested keeps what is present", {{"pagination", MetaMap{{"offset", {}}, {"limit", std::int64_t{5}}}}},
         R"({"pagination":{"limit":5}})"},
        {"deeply nested empty map is dropped at every level", {{"a", MetaMap{{"b", MetaMap{{"c", {}}}}}}}, "{}"},
        {"nested empty map as given is dropped", {{"a", MetaMap{}}}, "{}"},
    };
    for (const auto& c : cases) {
        const MetaMap before = c.in;
        EXPECT_EQ(encodeMeta(pruneNilMap(c.in)), c.want) << c.name;
        EXPECT_TRUE(before == c.in) << c.name << ": input changed";
    }
}

TEST(Metadata, WritingSortsKeysAndEscapes) {
    const MetaMap m = {
        {"zeta", "a<b>&c"},
        {"Alpha", std::int64_t{-3}},
        {"beta", MetaMap{{"y", {}}, {"b", protocol::StringList(std::vector<std::string>{"t1", "\u2028"})}}},
    };
    EXPECT_EQ(encodeMeta(m), R"({"Alpha":-3,"beta":{"b":["t1","\u2028"],"y":null},"zeta":"a\u003cb\u003e\u0026c"})");
}

TEST(Metadata, NilRules) {
    EXPECT_TRUE(emptyToNil("").isNull());
    EXPECT_TRUE(emptyToNil(" \t\r\n\v\f").isNull());
    EXPECT_TRUE(emptyToNil("\u00a0\u3000\u2009\u0085").isNull());
    EXPECT_EQ(*emptyToNil("  x  ").string(), "  x  ");
    EXPECT_EQ(*emptyToNil("\u200b").string(), "\u200b");  // zero-width space is not white space
    EXPECT_EQ(*emptyToNil("\xc0\xa0").string(), "\xc0\xa0");  // an overlong space is invalid, not blank

    EXPECT_TRUE(emptySliceToNil({}).isNull());
    EXPECT_EQ(**emptySliceToNil({""}).list(), std::vector<std::string>{""});

    EXPECT_TRUE(intToNil(0).isNull());
    EXPECT_EQ(*intToNil(-1).integer(), -1);
}

}  // namespace
}  // namespace vestrane::remote
