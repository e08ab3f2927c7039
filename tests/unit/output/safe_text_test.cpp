/*
 * Checks that terminalSafe turns control characters, C1 controls and bidi overrides and isolates
 * into visible escapes, while plain and other UTF-8 text passes through unchanged. It also checks
 * that writeField applies this only to a Writer marked as a terminal.
 */
#include "output/safe_text.h"

#include <gtest/gtest.h>

namespace vestrane::output {
namespace {

TEST(TerminalSafe, MakesControllingCharactersVisible) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
        Lines lines = Lines::Escape;
    };
    const Case cases[] = {
        {"plain text", "GitHub Token (prod) \xe2\x80\x94 caf\xc3\xa9", "GitHub Token (prod) \xe2\x80\x94 caf\xc3\xa9"},
        {"OSC 52 writes the clipboard", "\x1b]52;c;ZXZpbA==\x07x", "\\x1b]52;c;ZXZpbA==\\ax"},
        {"OSC 0 sets the title", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\"},
        {"CSI moves the cursor", "a\x1b[2Ab", "a\\x1b[2Ab"},
        {"carriage return and backspace overwrite", "ok\rFAKE\b", "ok\\rFAKE\\b"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 controls, the 8-bit CSI among them", "\xc2\x9b" "2J\xc2\x85", "\\u009b2J\\u0085"},
        {"a lone 8-bit CSI byte", "\x9b" "2J", "\\x9b2J"},
        {"bidi overrides and isolates", "a\xe2\x80\xae" "cba\xe2\x81\xa6", "a\\u202ecba\\u2066"},
        {"line breaks escaped in one-line fields", "a\nb\tc", "a\\nb\\tc"},
        {"line breaks kept in values", "a\nb\tc\x1b", "a\nb\tc\\x1b", Lines::Keep},
        {"other format characters stay", "zero\xe2\x80\x8bwidth", "zero\xe2\x80\x8bwidth"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in, c.lines), c.want) << c.name;
}

TEST(WriteField, RawUnlessTheWriterReachesATerminal) {
    Writer pipe;
    writeField(pipe, "x\x1b[2J\r");
    EXPECT_EQ(pipe.text(), "x\x1b[2J\r");
    Writer tty;
    tty.setTerminal(true);
    writeField(tty, "x\x1b[2J\r");
    EXPECT_EQ(tty.text(), "x\\x1b[2J\\r");
}

}  // namespace
}  // namespace vestrane::output
