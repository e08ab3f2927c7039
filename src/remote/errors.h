// How an approval through the relay can end without a result. The commands
// tell these apart (they mean "the user said no, or did not answer"), also
// when wrapped.
#pragma once

#include "base/error.h"

namespace vestrane::remote {

inline constexpr base::ErrCode kDenied{"remote.denied"};
inline constexpr base::ErrCode kExpired{"remote.expired"};
inline constexpr base::ErrCode kTimedOut{"remote.timed_out"};
inline constexpr base::ErrCode kUnsupported{"remote.unsupported"};

inline base::Error ErrDenied() { return {"remote request denied", kDenied}; }
inline base::Error ErrExpired() { return {"remote request expired", kExpired}; }
inline base::Error ErrTimedOut() { return {"remote request timed out", kTimedOut}; }
inline base::Error ErrUnsupported() { return {"remote mode does not support this command", kUnsupported}; }

}  // namespace vestrane::remote
