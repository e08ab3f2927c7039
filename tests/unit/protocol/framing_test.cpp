/*
 * Checks framing over Unix socket pairs and pipes, where a frame is a four-byte big-endian length
 * followed by that many payload bytes, up to kMaxFrameSize. WriteFrame refuses an oversized record
 * before sending anything. ReadFrame refuses an oversized length before reading the payload. End
 * of stream is reported by where it falls. The last test covers FramePayload, whose large buffers
 * give pages back to the system as a reader moves through them.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/io.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::protocol;

namespace {

struct SocketPair {
    base::Fd a;
    base::Fd b;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = base::Fd(fds[0]);
        b = base::Fd(fds[1]);
    }
};

// Writes bytes as they are, with no framing, so headers can be built by hand.
void writeRaw(int fd, std::string_view bytes) { ASSERT_TRUE(base::writeAll(fd, bytes.data(), bytes.size()).ok()); }

// Whether anything is waiting to be read, without blocking.
bool hasPendingBytes(int fd) {
    char c;
    // MSG_PEEK leaves the byte in place, and MSG_DONTWAIT makes an empty socket fail at once,
    // which counts as nothing pending.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n > 0;
}

// A ProtocolError whose compact JSON is exactly `size` bytes long.
ProtocolError recordOfSize(std::size_t size) {
    // Encoding an empty record gives the fixed overhead. Each 'm' adds one byte with no escaping,
    // so size must be at least that overhead.
    const std::size_t overhead = encode(ProtocolError{}).size();
    return ProtocolError{"", std::string(size - overhead, 'm')};
}

}  // namespace

TEST(Framing, HeaderIsBigEndianLength) {
    SocketPair sp;
    const std::string payload(300, 'x');
    ASSERT_TRUE(writeFramePayload(sp.a.get(), payload).ok());
    std::string raw(304, '\0');
    ASSERT_TRUE(base::readFull(sp.b.get(), raw.data(), raw.size()).ok());
    // 300 is 0x012c, so the header reads 00 00 01 2c and the frame is 304 bytes with nothing after
    // it.
    EXPECT_EQ(raw.substr(0, 4), std::string("\x00\x00\x01\x2c", 4));
    EXPECT_EQ(raw.substr(4), payload);
    EXPECT_FALSE(hasPendingBytes(sp.b.get()));
}

TEST(Framing, LargestFrameRoundTrips) {
    const auto record = recordOfSize(kMaxFrameSize);
    ASSERT_EQ(encode(record).size(), 4194304u);
    SocketPair sp;
    base::Status written;
    // The write runs on its own thread because it may block until this thread reads the frame.
    std::thread writer([&] { written = WriteFrame(sp.a.get(), record); });
    unsigned char header[4];
    ASSERT_TRUE(base::readFull(sp.b.get(), header, 4).ok());
    // kMaxFrameSize is 4194304, which is 0x400000, so the header is 00 40 00 00.
    EXPECT_EQ(header[0], 0x00);
    EXPECT_EQ(header[1], 0x40);
    EXPECT_EQ(header[2], 0x00);
    EXPECT_EQ(header[3], 0x00);
    std::string payload(kMaxFrameSize, '\0');
    ASSERT_TRUE(base::readFull(sp.b.get(), payload.data(), payload.size()).ok());
    writer.join();
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(payload, encode(record));

    // The reader takes the same frame.
    std::thread writer2([&] { written = WriteFrame(sp.a.get(), record); });
    auto r = ReadFrame(sp.b.get());
    writer2.join();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->size(), kMaxFrameSize);
    EXPECT_EQ(*r, payload);
}

TEST(Framing, OversizedRecordIsRefusedBeforeWriting) {
    SocketPair sp;
    auto s = WriteFrame(sp.a.get(), recordOfSize(kMaxFrameSize + 1));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "frame too large: 4194305 bytes (max 4194304)");
    EXPECT_TRUE(s.error().is(kFrameTooLarge));
    // Nothing reached the peer, not even a header.
    EXPECT_FALSE(hasPendingBytes(sp.b.get()));
}

TEST(Framing, ReaderRefusesOversizedLengthBeforeReadingPayload) {
    struct Case {
        std::string header;
        const char* error;
    };
    // ff ff ff ff is 4294967295, and 00 40 00 01 is one byte over the limit. Only the four header
    // bytes are consumed.
    const Case cases[] = {
        {std::string("\xff\xff\xff\xff", 4), "frame too large: 4294967295 bytes (max 4194304)"},
        {std::string("\x00\x40\x00\x01", 4), "frame too large: 4194305 bytes (max 4194304)"},
    };
    for (const auto& c : cases) {
        SocketPair sp;
        writeRaw(sp.a.get(), c.header + "payload");
        auto r = ReadFrame(sp.b.get());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(r.error().is(kFrameTooLarge));
        // The payload stays unread.
        char buf[7];
        ASSERT_TRUE(base::readFull(sp.b.get(), buf, sizeof buf).ok());
        EXPECT_EQ(std::string(buf, sizeof buf), "payload");
    }
}

TEST(Framing, EmptyPayload) {
    SocketPair sp;
    writeRaw(sp.a.get(), std::string("\x00\x00\x00\x00", 4));
    // The peer stays open: a further read would block, so none may happen.
    auto r = ReadFrame(sp.b.get());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, "");
}

TEST(Framing, BackToBackFramesAndEndWithLastBytes) {
    SocketPair sp;
    ASSERT_TRUE(WriteFrame(sp.a.get(), TypeOnly{"first"}).ok());
    ASSERT_TRUE(WriteFrame(sp.a.get(), TypeOnly{"second"}).ok());
    // Closing the writing end after two frames makes the third read meet end of stream at a frame
    // boundary, which is reported as a plain EOF.
    sp.a.reset();
    auto one = ReadFrame(sp.b.get());
    auto two = ReadFrame(sp.b.get());
    auto three = ReadFrame(sp.b.get());
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(*one, R"({"type":"first"})");
    EXPECT_EQ(*two, R"({"type":"second"})");
    ASSERT_FALSE(three.ok());
    EXPECT_EQ(three.error().text(), "read frame header: EOF");
}

TEST(Framing, StreamDeliveredInSmallPieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    base::Fd rd(fds[0]);
    base::Fd wr(fds[1]);
    std::string payload;
    for (int i = 0; i < 500; ++i) payload += static_cast<char>('a' + i % 26);
    // 0x01f4 is the 500 payload bytes.
    const std::string frame = std::string("\x00\x00\x01\xf4", 4) + payload;
    std::thread writer([&] {
        // Pieces of 1 to 7 bytes, so the header and the payload both arrive split.
        std::size_t pos = 0;
        // piece % 7 + 1 cycles through 1, 2, ..., 7 and back to 1.
        for (std::size_t piece = 1; pos < frame.size(); piece = piece % 7 + 1) {
            const std::size_t n = std::min(piece, frame.size() - pos);
            if (!base::writeAll(wr.get(), frame.data() + pos, n).ok()) return;
            pos += n;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        wr.reset();
    });
    auto r = ReadFrame(rd.get());
    writer.join();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, payload);
}

TEST(Framing, EndOfStreamErrors) {
    struct Case {
        std::string bytes;
        const char* error;
        base::ErrCode code;
    };
    // End of stream before any byte of a header or of a payload is kEof. End of stream partway
    // through either is kUnexpectedEof. The text names which part was being read.
    const Case cases[] = {
        {"", "read frame header: EOF", base::kEof},
        {std::string("\x00\x00", 2), "read frame header: unexpected EOF", base::kUnexpectedEof},
        {std::string("\x00\x00\x00\x0a", 4), "read frame payload: EOF", base::kEof},
        {std::string("\x00\x00\x00\x0a", 4) + "abc", "read frame payload: unexpected EOF",
         base::kUnexpectedEof},
    };
    for (const auto& c : cases) {
        SocketPair sp;
        if (!c.bytes.empty()) writeRaw(sp.a.get(), c.bytes);
        sp.a.reset();
        auto r = ReadFrame(sp.b.get());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(r.error().is(c.code)) << c.error;
    }
}

TEST(Framing, WriteToClosedPeerIsAnError) {
    SocketPair sp;
    sp.b.reset();
    // Survives without SIGPIPE and reports the failed call.
    auto s = WriteFrame(sp.a.get(), TypeOnly{"x"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "write frame header: write: Broken pipe");
    // The error keeps the system errno as well as its text.
    EXPECT_EQ(s.error().sysErrno(), EPIPE);
}

// A reader of a large payload says where it is after each piece it has
// read; pages well behind it go back to the system (they read as zeros),
// and nothing from where it is on is touched. A small payload keeps all.
TEST(FramePayload, GivesBackOnlyPagesWellBehindItsReader) {
    // 3 MiB counts as large, and 1000 bytes does not.
    const std::size_t n = 3u << 20;
    FramePayload large(n);
    ASSERT_TRUE(large.large());
    std::fill_n(large.data(), n, 'x');
    // The view is taken once and read again after each release, so released pages are seen through
    // the same memory.
    const std::string_view text = large.text();
    for (std::size_t at = 0; at < n; at += 1000) {
        large.releaseBefore(large.data() + at);
        // After each release, made every 1000 bytes, the 4096 bytes from the reader's place on are
        // still intact.
        ASSERT_EQ(text.substr(at, 4096).find_first_not_of('x'), std::string_view::npos) << at;
    }
    EXPECT_EQ(text.front(), '\0');
    EXPECT_EQ(text[n / 2], '\0');

    FramePayload small(1000);
    ASSERT_FALSE(small.large());
    std::fill_n(small.data(), 1000, 'x');
    // Releasing the whole of a small payload leaves every byte in place.
    small.releaseBefore(small.data() + 1000);
    EXPECT_EQ(small.text(), std::string(1000, 'x'));
}
