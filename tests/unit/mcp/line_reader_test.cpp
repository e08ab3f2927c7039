/*
 * Feeds byte streams to LineReader in various chunk sizes and checks that the lines found never
 * depend on how the input was split. Overlong lines come out flagged tooLong with their text
 * dropped.
 */
#include "mcp/line_reader.h"

#include <gtest/gtest.h>

namespace vestrane::mcp {
namespace {

// The lines of `stream` fed `step` bytes at a time, as (tooLong, text).
std::vector<std::pair<bool, std::string>> linesOf(std::string_view stream, std::size_t step, std::size_t max) {
    LineReader reader(max);
    std::vector<LineReader::Line> lines;
    for (std::size_t at = 0; at < stream.size(); at += step) reader.feed(stream.substr(at, step), lines);
    // Without finish, a last line lacking a newline, such as [] in the second case, would be lost.
    reader.finish(lines);
    std::vector<std::pair<bool, std::string>> out;
    for (auto& l : lines) out.emplace_back(l.tooLong, l.text);
    return out;
}

TEST(LineReader, SplitsAtNewlinesWhateverTheReadsAre) {
    using Lines = std::vector<std::pair<bool, std::string>>;
    struct Case {
        std::string stream;
        Lines want;
    };
    // With the limit of 10 passed below, 11 bytes is one over, while 0123456789 fits exactly.
    const std::string tooLong(11, 'x');
    const Case cases[] = {
        {"{}\n{\"a\":1}\n", {{false, "{}"}, {false, "{\"a\":1}"}}},
        {"{}\r\n\n\r\n[]", {{false, "{}"}, {false, "[]"}}},  // CRLF, blank lines, a last line without newline
        {"0123456789\n" + tooLong + "\nok\n", {{false, "0123456789"}, {true, ""}, {false, "ok"}}},
        {"0123456789\r\n", {{false, "0123456789"}}},  // the CR is not counted
        {tooLong, {{true, ""}}},
        {std::string(1000, 'y') + "\n{}\n", {{true, ""}, {false, "{}"}}},
        {std::string("a\0b\n", 4), {{false, std::string("a\0b", 3)}}},
    };
    for (const auto& c : cases) {
        // A step of size+1 hands the whole stream over in one feed.
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, c.stream.size() + 1}) {
            EXPECT_EQ(linesOf(c.stream, step, 10), c.want) << c.stream << " step " << step;
        }
    }
}

TEST(LineReader, AnOverlongLineIsNotKept) {
    LineReader reader(16);
    std::vector<LineReader::Line> lines;
    const std::string chunk(1 << 16, 'z');
    // 64 chunks of 65536 bytes, 4194304 in all, yield no line until the newline. After that,
    // length still reports the full count, though the text is not kept.
    for (int i = 0; i < 64; ++i) reader.feed(chunk, lines);
    EXPECT_TRUE(lines.empty());
    reader.feed("\n", lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].tooLong);
    EXPECT_EQ(lines[0].length, std::size_t(64) << 16);
}

}  // namespace
}  // namespace vestrane::mcp
