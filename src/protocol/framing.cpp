#include "protocol/framing.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/io.h"

namespace vestrane::protocol {

namespace {

// A multi-megabyte result is read, parsed, decoded and printed in one short
// run, and on virtual machines faulting in each fresh 4 KiB page costs more
// than the parsing itself. Fault the heap in once, in bulk, before the work:
// freed memory stays with the process (the entry point raises the trim
// threshold), so every allocation that follows lands on ready pages.
void warmHeap(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    void* p = std::malloc(bytes);
    if (!p) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin) {
        // Huge pages where the kernel allows them on request: far fewer
        // page-table entries to fill.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
    std::free(p);
#else
    (void)bytes;
#endif
}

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
    if (auto s = base::writeAll(fd, header, sizeof header); !s.ok()) return std::move(s).error().wrap("write frame header");
    if (auto s = base::writeAll(fd, payload.data(), payload.size()); !s.ok()) {
        return std::move(s).error().wrap("write frame payload");
    }
    return {};
}

base::Result<std::string> ReadFrame(int fd) {
    unsigned char header[4];
    if (auto s = base::readFull(fd, header, sizeof header); !s.ok()) return std::move(s).error().wrap("read frame header");
    const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Checked before anything is allocated: a peer cannot make us reserve more.
    if (n > kMaxFrameSize) {
        return base::Error(
            "frame too large: " + std::to_string(n) + " bytes (max " + std::to_string(kMaxFrameSize) + ")",
            kFrameTooLarge);
    }
    if (n >= kWarmHeapFrom) warmHeap(std::size_t(n) * 6);
    std::string payload(n, '\0');
    if (n > 0) {
        if (auto s = base::readFull(fd, payload.data(), n); !s.ok()) return std::move(s).error().wrap("read frame payload");
    }
    return payload;
}

}  // namespace vestrane::protocol
