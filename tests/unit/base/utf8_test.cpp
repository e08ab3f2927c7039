#include "base/utf8.h"

#include <gtest/gtest.h>

#include <utility>

namespace vestrane::base {
namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  Deploy Bot  ", "Deploy Bot"},
        {"\xc2\xa0nbsp\xc2\xa0", "nbsp"},                       // U+00A0
        {"\xc2\x85next line", "next line"},                     // U+0085
        {"\xe3\x80\x80ideographic\xe3\x80\x80", "ideographic"},  // U+3000
        {"\xe2\x80\x80\xe2\x80\x8a en..hair \xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "en..hair"},
        {"\xe1\x9a\x80ogham", "ogham"},                         // U+1680
        {"a \xc2\xa0 b", "a \xc2\xa0 b"},                      // inner space stays
        {"\xe2\x80\x8bzero width\xe2\x80\x8b", "\xe2\x80\x8bzero width\xe2\x80\x8b"},  // U+200B is not space
        {"\xef\xbb\xbf" "bom", "\xef\xbb\xbf" "bom"},           // U+FEFF is not space
        {"\xc0\xa0overlong", "\xc0\xa0overlong"},               // malformed bytes are not space
        {"x\xa0", "x\xa0"},                                     // lone continuation byte
        {"caf\xc3\xa9 ", "caf\xc3\xa9"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << '"' << in << '"';
}

TEST(IsBlank, OnlyWhiteSpace) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t\r\n\v\f"));
    EXPECT_TRUE(isBlank("\u00a0\u3000\u2009\u0085"));
    EXPECT_FALSE(isBlank("  x  "));
    EXPECT_FALSE(isBlank("\u200b"));    // zero-width space is not white space
    EXPECT_FALSE(isBlank("\xc0\xa0"));  // an overlong space is invalid, not blank
}

}  // namespace
}  // namespace vestrane::base
