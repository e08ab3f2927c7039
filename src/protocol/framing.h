// Length-prefixed frames: a 4-byte big-endian length, then that many bytes of
// compact JSON. Both sides refuse payloads over 4 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "protocol/json.h"
#include "protocol/json_decode.h"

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
    return writeFramePayload(fd, encode(record));
}

// Reads exactly one frame from `fd` and returns its payload. Reads nothing
// past the frame's end. With a deadline, the whole frame must have arrived
// by then.
base::Result<std::string> ReadFrame(int fd, base::Deadline deadline = std::nullopt);

// Reads exactly one frame from `fd`, as ReadFrame does (and fails as it
// does), and gives its payload to `decoder`, whose records hold the outcome.
// The payload is not kept: a large one is read into memory of its own, which
// goes back to the system page by page as the parser passes through it, so
// that the text and the records filled from it are not held whole at once.
base::Status ReadFrameInto(int fd, JsonDecoder& decoder, base::Deadline deadline = std::nullopt);

}  // namespace vestrane::protocol
