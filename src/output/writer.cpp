#include "output/writer.h"

#include <unistd.h>

#include <cerrno>

#include "base/wipe.h"

namespace vestrane::output {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

Writer::Writer(int fd, Buffering buffering) : m_fd(fd), m_buffering(buffering) {}

Writer::Writer() : m_terminal(0) {}

Writer::~Writer() { (void)flush(); }

void Writer::writeSlow(std::string_view s) {
    if (m_fd < 0) {
        m_buf.append(s);
        return;
    }
    if (m_tie) (void)m_tie->flush();
    if (m_buffering == Buffering::Line) {
        const auto nl = s.rfind('\n');
        if (nl == std::string_view::npos) {
            m_buf.append(s);
            return;
        }
        // Everything up to the last newline goes now, in one write when the
        // line was started earlier.
        if (m_buf.empty()) {
            writeOut(s.data(), nl + 1);
        } else {
            m_buf.append(s.substr(0, nl + 1));
            (void)flush();
        }
        m_buf.append(s.substr(nl + 1));
        return;
    }
    if (m_buf.size() + s.size() <= kBufferSize) {
        if (m_buf.capacity() < kBufferSize) m_buf.reserve(kBufferSize);
        m_buf.append(s);
        return;
    }
    if (!m_buf.empty()) (void)flush();
    // A large piece goes straight out rather than through the buffer.
    if (s.size() >= kBufferSize) {
        writeOut(s.data(), s.size());
    } else {
        m_buf.append(s);
    }
}

void Writer::writeOut(const char* data, std::size_t n) {
    while (n > 0 && m_errno == 0) {
        const ssize_t w = ::write(m_fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            m_errno = errno;
            break;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

base::Status Writer::flush() {
    if (m_fd >= 0 && !m_buf.empty()) {
        writeOut(m_buf.data(), m_buf.size());
        // What went out may have been a value; it does not stay in the heap.
        base::wipe(m_buf.data(), m_buf.size());
        m_buf.clear();
    }
    if (m_errno != 0) return base::Error::fromErrno("write", m_errno);
    return {};
}

bool Writer::isTerminal() const {
    if (m_terminal < 0) m_terminal = m_fd >= 0 && ::isatty(m_fd) ? 1 : 0;
    return m_terminal == 1;
}

namespace {

struct StdWriters {
    Writer out{STDOUT_FILENO, Writer::Buffering::Full};
    Writer err{STDERR_FILENO, Writer::Buffering::Line};
    StdWriters() {
        out.tie(&err);
        err.tie(&out);
    }
};

StdWriters& stdWriters() {
    static StdWriters w;
    return w;
}

}  // namespace

Writer& Stdout() { return stdWriters().out; }
Writer& Stderr() { return stdWriters().err; }

}  // namespace vestrane::output
