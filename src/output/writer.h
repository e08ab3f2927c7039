// Buffered output on a file descriptor, without iostreams: a short run pays
// neither their initialisation nor a write per piece of a line.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::output {

class Writer {
public:
    enum class Buffering { Full, Line };

    // Writes to `fd`. A line-buffered writer hands each complete line to the
    // system at once; a fully buffered one when its buffer fills or on flush.
    explicit Writer(int fd, Buffering buffering = Buffering::Full);
    // Collects everything into a string (see text()): for tests, and for text
    // composed whole before it goes out.
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(std::string_view s) {
        // Most pieces go to the buffer of a fully buffered writer that has
        // room, with nothing waiting in the one it is tied to.
        if (m_buffering == Buffering::Full && s.size() <= m_buf.capacity() - m_buf.size() && m_fd >= 0 &&
            (!m_tie || m_tie->m_buf.empty())) {
            m_buf.append(s);
            return;
        }
        writeSlow(s);
    }
    Writer& operator<<(std::string_view s) {
        write(s);
        return *this;
    }
    Writer& operator<<(char c) {
        write(std::string_view(&c, 1));
        return *this;
    }
    template <std::integral I>
        requires(!std::same_as<I, char> && !std::same_as<I, bool>)
    Writer& operator<<(I v) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        write(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
        return *this;
    }

    // Hands everything buffered to the system; reports the first failure
    // since the writer was made (later writes are dropped after one).
    base::Status flush();

    // Whether the output reaches a terminal, where text from outside must
    // not be able to drive it. Tests can set it on a string writer.
    bool isTerminal() const;
    void setTerminal(bool terminal) { m_terminal = terminal ? 1 : 0; }

    // Another writer to flush before this one writes, so that the two
    // streams reach a shared destination in the order they were written.
    void tie(Writer* other) { m_tie = other; }

    int fd() const { return m_fd; }
    // What a string writer collected.
    const std::string& text() const { return m_buf; }
    void clear() { m_buf.clear(); }

private:
    void writeSlow(std::string_view s);
    void writeOut(const char* data, std::size_t n);

    int m_fd = -1;
    Buffering m_buffering = Buffering::Full;
    std::string m_buf;
    Writer* m_tie = nullptr;
    mutable int m_terminal = -1;  // unknown until asked
    int m_errno = 0;
};

// The program's standard output (fully buffered) and standard error (line
// buffered), tied to each other.
Writer& Stdout();
Writer& Stderr();

}  // namespace vestrane::output
