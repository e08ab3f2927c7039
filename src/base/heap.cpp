#include "base/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vestrane::base {

void tuneHeap(HeapUse use) {
    // Keep large buffers on the heap instead of fresh mappings, so growing a
    // multi-megabyte buffer extends in place rather than paying a new
    // mapping, a copy and page faults at every doubling; and keep freed
    // memory with the process, where the next large buffer finds it.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    switch (use) {
        case HeapUse::ShortRun:
            mallopt(M_TOP_PAD, 16 << 20);
            // No fast bins: a short run frees most of what it made at the
            // end, all at once, where fast bins only add a pass that merges
            // them back.
            mallopt(M_MXFAST, 0);
            break;
        case HeapUse::SharedByThreads:
            mallopt(M_ARENA_MAX, 1);  // connection threads share the one warm heap
            break;
    }
}

// A multi-megabyte result is read, parsed, decoded and printed in one short
// run, and on virtual machines faulting in each fresh 4 KiB page costs more
// than the parsing itself. Fault the heap in once, in bulk, before the work:
// freed memory stays with the process (tuneHeap raises the trim threshold),
// so every allocation that follows lands on ready pages.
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

}  // namespace vestrane::base
