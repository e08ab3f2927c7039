// Splits the byte stream of standard input into protocol messages: one per
// line, each line at most a set size. What arrives is anyone's bytes: a line
// of any length or content is either handed on or reported, never held
// whole when too long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestrane::mcp {

// The longest line taken as a message. Requests are small (a command line,
// a few references); a longer line is an error of the peer, not a message.
inline constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;

class LineReader {
public:
    struct Line {
        // A line over the limit is reported once, at its end, without its
        // bytes (only its length so far).
        bool tooLong = false;
        std::string text;  // without the newline and a CR before it
        std::size_t length = 0;
    };

    explicit LineReader(std::size_t maxLine = kMaxLineBytes) : m_max(maxLine) {}

    // Takes the next bytes of the stream and appends the lines they complete
    // to `out`. Empty lines (and lines of only a CR) are passed over.
    void feed(std::string_view bytes, std::vector<Line>& out);
    // The end of the stream: an unfinished last line counts as a line.
    void finish(std::vector<Line>& out);

private:
    void endLine(std::vector<Line>& out);

    std::size_t m_max;
    std::string m_buf;
    std::size_t m_skipped = 0;  // bytes of an over-long line dropped so far
};

}  // namespace vestrane::mcp
