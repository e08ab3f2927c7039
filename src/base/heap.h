// Heap tuning for this program's runs: settings made once at start-up, and
// faulting the heap in ahead of a large piece of work.
#pragma once

#include <cstddef>

namespace vestrane::base {

enum class HeapUse {
    // One short run that may grow a multi-megabyte result.
    ShortRun,
    // A long-lived server whose connection threads build and drop large answers.
    SharedByThreads,
};

// Sets the allocator's thresholds for `use`; call once, before other threads start.
void tuneHeap(HeapUse use);

// Makes the next `bytes` of heap ready to use: allocated, faulted in and
// freed again, so that the allocations of the work that follows land on
// ready pages.
void warmHeap(std::size_t bytes);

}  // namespace vestrane::base
