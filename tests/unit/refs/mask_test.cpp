#include "refs/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

OutputMask makeMask(const std::vector<std::pair<std::string, std::string>>& secrets) {
    std::vector<OutputMask::Secret> s;
    for (const auto& [name, value] : secrets) s.push_back({name, base::SecretString(value)});
    return OutputMask(std::move(s));
}

// Passes `text` through a fresh mask in pieces cut at `cuts`.
std::string through(const std::vector<std::pair<std::string, std::string>>& secrets, const std::string& text,
                    const std::vector<std::size_t>& cuts) {
    OutputMask mask = makeMask(secrets);
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        mask.write(std::string_view(text).substr(from, cut - from), out);
        from = cut;
    }
    mask.write(std::string_view(text).substr(from), out);
    mask.finish(out);
    return out;
}

TEST(OutputMask, ReplacesEveryValueWhereverTheWritesAreCut) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> secrets;
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"one value twice", {{"PASS", "hunter22"}}, "pw=hunter22 again hunter22\n",
         "pw=<redacted:PASS> again <redacted:PASS>\n"},
        {"several values", {{"A", "alpha-1"}, {"B", "bravo-2"}}, "bravo-2alpha-1-alpha-",
         "<redacted:B><redacted:A>-alpha-"},
        {"a prefix that does not finish", {{"K", "abcdef"}}, "abcdeX abcd", "abcdeX abcd"},
        {"restarts inside a failed match", {{"K", "aab"}, {"L", "aaab"}}, "aaaab", "a<redacted:L>"},
        {"the longer of two at one place", {{"SHORT", "tok1"}, {"LONG", "tok12345"}}, "tok12345 tok1234",
         "<redacted:LONG> <redacted:SHORT>234"},
        {"the first of two equal values", {{"FIRST", "same-value"}, {"SECOND", "same-value"}}, "same-value",
         "<redacted:FIRST>"},
        {"values shorter than 4 bytes are left", {{"PIN", "123"}, {"WORD", "1234"}}, "123 1234",
         "123 <redacted:WORD>"},
        {"binary and line breaks", {{"PEM", std::string("a\0\nb\xff", 5)}}, std::string("x a\0\nb\xff y", 9),
         "x <redacted:PEM> y"},
        {"a value at the very end", {{"END", "tail"}}, "the tail", "the <redacted:END>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(through(c.secrets, c.text, {}), c.want);
        // Every single cut, then every byte on its own.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            EXPECT_EQ(through(c.secrets, c.text, {cut}), c.want) << "cut at " << cut;
        }
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < c.text.size(); ++i) every.push_back(i);
        EXPECT_EQ(through(c.secrets, c.text, every), c.want);
    }
}

TEST(OutputMask, HoldsBackOnlyWhatMayStartAValue) {
    OutputMask mask = makeMask({{"K", "secret!"}});
    std::string out;
    mask.write("plain text", out);
    EXPECT_EQ(out, "plain text");
    mask.write(" and sec", out);
    EXPECT_EQ(out, "plain text and ");
    mask.write("ond", out);  // no longer a start of the value
    EXPECT_EQ(out, "plain text and second");
    mask.write("secret", out);
    EXPECT_EQ(out, "plain text and second");
    mask.finish(out);  // the stream ended before the value was complete
    EXPECT_EQ(out, "plain text and secondsecret");
}

TEST(OutputMask, InactiveWithoutLongEnoughValues) {
    EXPECT_FALSE(makeMask({}).active());
    EXPECT_FALSE(makeMask({{"PIN", "123"}}).active());
    EXPECT_TRUE(makeMask({{"PIN", "123"}, {"K", "1234"}}).active());
}

}  // namespace
}  // namespace vestrane::refs
