// Length-prefixed frames: a 4-byte big-endian length, then that many bytes of
// compact JSON. Both sides refuse payloads over 4 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "json/json.h"

namespace vestrane::protocol {

inline constexpr std::uint32_t kMaxFrameSize = 4 * 1024 * 1024;

// A frame over kMaxFrameSize, refused before anything is read or written.
inline constexpr base::ErrCode kFrameTooLarge{"protocol.frame_too_large"};

// Writes one frame carrying `payload` to the file descriptor `fd`, header and
// payload in one call where the kernel takes them at once. Never raises
// SIGPIPE.
base::Status writeFramePayload(int fd, std::string_view payload);

// Encodes `record` in compact form and writes it as one frame.
template <class T>
base::Status WriteFrame(int fd, const T& record) {
    return writeFramePayload(fd, json::encode(record));
}

// Reads exactly one frame from `fd` and returns its payload. Reads nothing
// past the frame's end. With a deadline, the whole frame must have arrived
// by then. (A string keeps a byte past its text, its terminator,
// which is the spare room FramePayload keeps for the parser.)
base::Result<std::string> ReadFrame(int fd, base::Deadline deadline = std::nullopt);

// One frame's payload in memory. A large one (1 MiB or more) is a mapping of
// its own: untouched pages cost nothing until bytes arrive in them, pages
// already read can be handed back, and the whole goes back to the system,
// which clears it, at the end. A small one is an ordinary allocation, wiped
// when done, since a payload may hold values. Either has a few spare bytes
// after the text (see framing.cpp).
class FramePayload {
public:
    explicit FramePayload(std::size_t n);
    ~FramePayload();
    FramePayload(const FramePayload&) = delete;
    FramePayload& operator=(const FramePayload&) = delete;

    char* data() { return m_data; }
    std::string_view text() const { return {m_data, m_size}; }
    bool large() const { return m_mapped; }

    // Gives back the whole pages that lie well before `p`, once they make a
    // long enough run: a reader calls it as often as it likes.
    void releaseBefore(const char* p);

private:
    std::size_t m_size;
    char* m_data = nullptr;
    bool m_mapped = false;
    const char* m_released = nullptr;
    std::unique_ptr<char[]> m_small;
};

// Reads exactly one frame from `fd`, as ReadFrame does (and fails as it
// does), and returns its payload.
base::Result<std::unique_ptr<FramePayload>> ReadFramePayload(int fd, base::Deadline deadline = std::nullopt);

}  // namespace vestrane::protocol
