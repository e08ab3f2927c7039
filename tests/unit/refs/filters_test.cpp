#include "refs/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using namespace std::string_literals;

std::string apply(Filter f, const std::string& in) {
    base::SecretString out;
    auto s = applyFilter(f, in, out);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return std::string(out.view());
}

TEST(Filters, WriteValuesForTheirFiles) {
    struct Case {
        Filter filter;
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {Filter::Json, "", "\"\""},
        {Filter::Json, "p\"w\\d$x", "\"p\\\"w\\\\d$x\""},
        {Filter::Json, "a\nb\tc\rd\x01\x1f\x7f", "\"a\\nb\\tc\\rd\\u0001\\u001F\\u007F\""},
        {Filter::Json, "\0"s, "\"\\u0000\""},
        // Kept raw where both JSON and YAML take them; escaped where YAML does
        // not (C1 controls, U+2028/9, the byte order mark, non-characters).
        {Filter::Json, "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x91", "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x91\""},
        {Filter::Json, "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xef\xbf\xbf",
         "\"\\u0085\\u2028\\u2029\\uFEFF\\uFFFF\""},
        {Filter::Shell, "", "''"},
        {Filter::Shell, "it's $HOME `x` \\ \"q\"\n", "'it'\\''s $HOME `x` \\ \"q\"\n'"},
        {Filter::Shell, "''", "''\\'''\\'''"},
        {Filter::Base64, "", ""},
        {Filter::Base64, "pw", "cHc="},
        {Filter::Base64, "\xff\xfe\x00"s, "//4A"},
        {Filter::UrlEncode, "aZ09-._~", "aZ09-._~"},
        {Filter::UrlEncode, "p@ss w/rd:%+?#&=\xc3\xa9", "p%40ss%20w%2Frd%3A%25%2B%3F%23%26%3D%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(filterName(c.filter)) + " " + c.in);
        EXPECT_EQ(apply(c.filter, c.in), c.want);
    }
}

TEST(Filters, RefuseWhatTheFormCannotHold) {
    const std::vector<std::tuple<Filter, std::string, std::string>> cases = {
        {Filter::Json, "ok\xff", "the value is not valid UTF-8, which a JSON string cannot hold"},
        {Filter::Json, "\xed\xa0\x80", "the value is not valid UTF-8, which a JSON string cannot hold"},
        {Filter::Shell, "a\0b"s, "the value holds a NUL byte, which a shell word cannot carry"},
    };
    for (const auto& [filter, in, want] : cases) {
        base::SecretString out;
        auto s = applyFilter(filter, in, out);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), want);
        EXPECT_EQ(s.error().text().find(in), std::string::npos);
    }
}

TEST(Filters, NamesAreExact) {
    EXPECT_EQ(filterNamed("urlencode"), Filter::UrlEncode);
    for (const char* name : {"JSON", "yaml", "", " json", "url"}) EXPECT_FALSE(filterNamed(name)) << name;
}

}  // namespace
}  // namespace vestrane::refs
