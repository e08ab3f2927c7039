#include "refs/mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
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

// The mask looks 64 places at a time: long texts dense with the values'
// first bytes, cut anywhere, give what a plain search from every place does.
TEST(OutputMask, LongTextsMatchAPlainSearch) {
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"A", "value-3-0"}, {"B", "value-3-0-long"}, {"C", "vx\x01y"}, {"D", "zzzz"}};
    auto plain = [&](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            const std::pair<std::string, std::string>* best = nullptr;
            for (const auto& s : secrets) {
                if (text.compare(i, s.second.size(), s.second) == 0 &&
                    (!best || s.second.size() > best->second.size())) {
                    best = &s;
                }
            }
            if (!best) {
                out += text[i++];
                continue;
            }
            out += "<redacted:" + best->first + ">";
            i += best->second.size();
        }
        return out;
    };
    const std::string pieces[] = {"value-3-0", "value-3-0-long", "value-", "val", "v", "value-3-", "vx\x01y",
                                  "vx\x01", "zzz", "zzzzz", " ", "\n", "x", std::string(61, '.')};
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < 3000) text += pieces[next() % std::size(pieces)];
        const std::string want = plain(text);
        SCOPED_TRACE(round);
        EXPECT_EQ(through(secrets, text, {}), want);
        std::vector<std::size_t> cuts;
        for (std::size_t at = next() % 100; at < text.size(); at += 1 + next() % 200) cuts.push_back(at);
        EXPECT_EQ(through(secrets, text, cuts), want);
    }
}

TEST(OutputMask, InactiveWithoutLongEnoughValues) {
    EXPECT_FALSE(makeMask({}).active());
    EXPECT_FALSE(makeMask({{"PIN", "123"}}).active());
    EXPECT_TRUE(makeMask({{"PIN", "123"}, {"K", "1234"}}).active());
}

}  // namespace
}  // namespace vestrane::refs
