#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"

using vestrane::base::quote;

TEST(Quote, EscapesWhatIsNotPrintable) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain name", R"("plain name")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {"\x1b[0m", R"("\x1b[0m")"},
        {std::string("\0", 1), R"("\x00")"},
        {"\x7f", R"("\x7f")"},
        {"caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
        {"zero\u200bwidth", R"("zero\u200bwidth")"},
        {"nb\u00a0sp", R"("nb\u00a0sp")"},
        {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
        {"\u2028", R"("\u2028")"},
        {"\U000E0001", R"("\U000e0001")"},
        {"\U0010FFFF", R"("\U0010ffff")"},
        {"bad\xff", R"("bad\xff")"},
        {"\xe2\x82", R"("\xe2\x82")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}
