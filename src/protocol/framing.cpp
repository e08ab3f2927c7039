#include "protocol/framing.h"

#include <cstdint>

#include "base/heap.h"
#include "base/io.h"

namespace vestrane::protocol {

namespace {

// Frames from this size on are large enough that warming the heap first pays.
constexpr std::uint32_t kWarmHeapFrom = 1 << 20;

}  // namespace

base::Status writeFramePayload(int fd, std::string_view payload) {
    if (payload.size() > kMaxFrameSize) {
        return base::Error("frame too large: " + std::to_string(payload.size()) + " bytes (max " +
                               std::to_string(kMaxFrameSize) + ")",
                           kFrameTooLarge);
    }
    const auto n = static_cast<std::uint32_t>(payload.size());
    const unsigned char header[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    // One call for both, so that the app gets the frame in one piece; a
    // failure is named after the part it cut off.
    std::size_t written = 0;
    auto s = base::writeAll2(fd, std::string_view(reinterpret_cast<const char*>(header), sizeof header), payload,
                             "write", &written);
    if (!s.ok()) return std::move(s).error().wrap(written < sizeof header ? "write frame header" : "write frame payload");
    return {};
}

base::Result<std::string> ReadFrame(int fd, base::Deadline deadline) {
    unsigned char header[4];
    TRY_WRAP("read frame header", base::readFull(fd, header, sizeof header, deadline));
    const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Checked before anything is allocated: a peer cannot make us reserve more.
    if (n > kMaxFrameSize) {
        return base::Error(
            "frame too large: " + std::to_string(n) + " bytes (max " + std::to_string(kMaxFrameSize) + ")",
            kFrameTooLarge);
    }
    std::string payload(n, '\0');
    if (n > 0) {
        TRY_WRAP("read frame payload", base::readFull(fd, payload.data(), n, deadline));
    }
    // Only once the bytes are here: a header alone, with nothing behind it,
    // costs no more than the frame's own length.
    if (n >= kWarmHeapFrom) base::warmHeap(std::size_t(n) * 5);
    return payload;
}

}  // namespace vestrane::protocol
