// Heap tuning for this program's runs: settings made once at start-up.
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

}  // namespace vestrane::base
