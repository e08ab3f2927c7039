/*
 * Checks the buffered Writer against a pipe. Full buffering holds text until flush, line buffering
 * writes up to the last newline, and tied writers keep their order on one descriptor. A failed
 * write keeps being reported, and a Writer made without a descriptor collects its text.
 */
#include "output/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vestrane::output {
namespace {

// Everything written to the write end of a pipe so far.
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // The pipe is non-blocking, so once it is empty the read fails at once and ends the loop.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

struct Pipe {
    int fds[2];
    Pipe() {
        // Non-blocking lets drain return on an empty pipe. The enlarged capacity lets the
        // 200000-byte piece below fit before anything reads it.
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(Writer, FullBufferingHoldsOutputUntilFlushed) {
    Pipe p;
    Writer w(p.fds[1]);
    w << "count: " << std::int64_t{-42} << ' ' << 7u << '\n';
    EXPECT_EQ(drain(p.fds[0]), "");
    ASSERT_TRUE(w.flush().ok());
    EXPECT_EQ(drain(p.fds[0]), "count: -42 7\n");
    // Pieces larger than the buffer go straight out, in order.
    const std::string big(200000, 'x');
    w << "a" << big << "b";
    ASSERT_TRUE(w.flush().ok());
    EXPECT_EQ(drain(p.fds[0]), "a" + big + "b");
}

TEST(Writer, LineBufferingWritesCompleteLines) {
    Pipe p;
    Writer w(p.fds[1], Writer::Buffering::Line);
    w << "Error: " << "half";
    EXPECT_EQ(drain(p.fds[0]), "");
    w << " done\nnext";
    EXPECT_EQ(drain(p.fds[0]), "Error: half done\n");
    ASSERT_TRUE(w.flush().ok());
    EXPECT_EQ(drain(p.fds[0]), "next");
}

TEST(Writer, TiedWritersKeepTheirOrderOnOneDestination) {
    Pipe p;
    Writer out(p.fds[1]);
    Writer err(p.fds[1], Writer::Buffering::Line);
    out.tie(&err);
    err.tie(&out);
    out << "[1] one\n";
    // err's line comes out after the line out still held in its buffer. So the tie sends one
    // writer's buffered text out before the other writes.
    err << "\nTotal: 1\n";
    out << "after\n";
    ASSERT_TRUE(out.flush().ok());
    EXPECT_EQ(drain(p.fds[0]), "[1] one\n\nTotal: 1\nafter\n");
}

TEST(Writer, ReportsTheFirstFailure) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        Writer w(fd);
        w << "lost\n";
        auto s = w.flush();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), "write: No space left on device");
        // The failure sticks, so a later flush fails again.
        EXPECT_FALSE(w.flush().ok());
    }
    ::close(fd);
}

TEST(Writer, StringWriterCollectsAndIsNoTerminal) {
    Writer w;
    w << "a" << std::size_t{3};
    EXPECT_EQ(w.text(), "a3");
    EXPECT_FALSE(w.isTerminal());
    w.setTerminal(true);
    EXPECT_TRUE(w.isTerminal());
}

}  // namespace
}  // namespace vestrane::output
