// Core files of this process would hold the agent secret and the values it
// handled, so it writes none. It stays dumpable in the /proc sense: the app
// reads /proc of its caller to show who is asking.
#pragma once

namespace vestrane::base {

// Sets the soft core-file limit to 0 for this process, remembering the old one.
void noCoreFiles();

// Puts the old limit back, for a program that this process becomes or starts:
// the user's program keeps the limits the user gave it.
void restoreCoreFileLimit();

}  // namespace vestrane::base
