// Peak heap use of decoding the ~4 MiB list result, relative to its size.
// Counts every allocation through a replaced global operator new, so the
// figure covers the parse tree, the arena and the filled records alike.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "payload.h"
#include "protocol/framing.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* countedAlloc(std::size_t n) {
    // The size lives in a header so that delete can subtract it.
    auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
    if (!p) throw std::bad_alloc();
    *p = n;
    const std::size_t live = g_live.fetch_add(n) + n;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return reinterpret_cast<char*>(p) + 16;
}

void countedFree(void* q) noexcept {
    if (!q) return;
    auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
    g_live.fetch_sub(*p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

int main() {
    using namespace vestrane;
    int count = 0;
    std::string payload;
    {
        const auto r = bench::makeListResult(protocol::kMaxFrameSize, &count);
        payload = json::encode(r);
    }
    const std::size_t before = g_live.load();
    g_peak.store(before);
    std::size_t kept = 0;
    {
        auto r = json::decode<protocol::ListSecretsResultMessage>(payload);
        if (!r.ok()) {
            std::fprintf(stderr, "decode failed: %s\n", r.error().text().c_str());
            return 1;
        }
        kept = g_live.load() - before;
    }
    const std::size_t peak = g_peak.load() - before;
    const double size = static_cast<double>(payload.size());
    std::printf("payload_bytes %zu\n", payload.size());
    std::printf("entries %d\n", count);
    std::printf("peak_heap_bytes %zu\n", peak);
    std::printf("peak_heap_ratio %.2f\n", static_cast<double>(peak) / size);
    std::printf("result_heap_bytes %zu\n", kept);
    std::printf("result_heap_ratio %.2f\n", static_cast<double>(kept) / size);
    return 0;
}
