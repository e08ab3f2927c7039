#include "base/heap.h"

#include <malloc.h>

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

}  // namespace vestrane::base
