#include "protocol/framing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "base/io.h"
#include "base/wipe.h"

namespace vestrane::protocol {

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

namespace {

// The payload length from the frame's header, checked before anything is
// allocated: a peer cannot make us reserve more.
base::Result<std::uint32_t> readHeader(int fd, base::Deadline deadline) {
    unsigned char header[4];
    TRY_WRAP("read frame header", base::readFull(fd, header, sizeof header, deadline));
    const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (n > kMaxFrameSize) {
        return base::Error(
            "frame too large: " + std::to_string(n) + " bytes (max " + std::to_string(kMaxFrameSize) + ")",
            kFrameTooLarge);
    }
    return n;
}

// Pages of a large payload are given back this far behind its reader, in
// runs of at least kReleaseRun: one call to the system for each run.
constexpr std::ptrdiff_t kReleaseLag = 64 << 10;
constexpr std::ptrdiff_t kReleaseRun = 256 << 10;

constexpr std::size_t kOwnMappingFrom = 1 << 20;

// Bytes past the end of the text that belong to the payload's buffer too.
// Boost.JSON 1.81's parser takes its own address for "suspended, wants more
// input": when a value ends exactly at the end of the text and the parser
// happens to lie right after the buffer in memory, a complete text is
// reported as incomplete. With room after the text, its end is always an
// address of the buffer, never of the parser.
constexpr std::size_t kSpare = 16;

}  // namespace

FramePayload::FramePayload(std::size_t n) : m_size(n) {
    if (n >= kOwnMappingFrom) {
        void* p = ::mmap(nullptr, n + kSpare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            m_data = static_cast<char*>(p);
            m_mapped = true;
            m_released = m_data;
            return;
        }
    }
    m_small.reset(new char[n + kSpare]);
    m_data = m_small.get();
}

FramePayload::~FramePayload() {
    if (m_mapped) {
        ::munmap(m_data, m_size + kSpare);
    } else {
        base::wipe(m_data, m_size);
    }
}

void FramePayload::releaseBefore(const char* p) {
    if (!m_mapped || p - m_released < kReleaseLag + kReleaseRun) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto* end = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p - kReleaseLag) & ~(page - 1));
    ::madvise(const_cast<char*>(m_released), static_cast<std::size_t>(end - m_released), MADV_DONTNEED);
    m_released = end;
}

base::Result<std::unique_ptr<FramePayload>> ReadFramePayload(int fd, base::Deadline deadline) {
    const std::uint32_t n = TRY(readHeader(fd, deadline));
    auto payload = std::make_unique<FramePayload>(n);
    if (n > 0) {
        TRY_WRAP("read frame payload", base::readFull(fd, payload->data(), n, deadline));
    }
    return payload;
}

base::Result<std::string> ReadFrame(int fd, base::Deadline deadline) {
    const std::uint32_t n = TRY(readHeader(fd, deadline));
    std::string payload(n, '\0');
    if (n > 0) {
        TRY_WRAP("read frame payload", base::readFull(fd, payload.data(), n, deadline));
    }
    return payload;
}

}  // namespace vestrane::protocol
