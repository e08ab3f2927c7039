#include "base/core_files.h"

#include <sys/resource.h>

namespace vestrane::base {

namespace {

struct rlimit g_saved {};
bool g_changed = false;

}  // namespace

void noCoreFiles() {
    // Already off, as on most systems: nothing to change or restore.
    if (::getrlimit(RLIMIT_CORE, &g_saved) != 0 || g_saved.rlim_cur == 0) return;
    struct rlimit none = g_saved;
    none.rlim_cur = 0;
    g_changed = ::setrlimit(RLIMIT_CORE, &none) == 0;
}

void restoreCoreFileLimit() {
    if (g_changed) ::setrlimit(RLIMIT_CORE, &g_saved);
}

}  // namespace vestrane::base
