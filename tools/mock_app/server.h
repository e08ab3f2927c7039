// The mock app's listening socket and the loop that accepts its clients.
#pragma once

#include <string>

#include "app.h"
#include "base/error.h"
#include "base/io.h"

namespace vestrane::mock {

// Listens on the Unix socket `path`, first removing a socket file that an
// earlier run left there.
base::Result<base::Fd> listenOn(const std::string& path);

// Accepts connections and serves each on a thread of its own, until
// accepting fails for a reason that waiting does not cure; gives that error.
base::Error acceptLoop(const base::Fd& listener, App& app);

}  // namespace vestrane::mock
