// The agent tool server: the protocol's lifecycle over a line stream, the
// threads that keep it answering while a call waits for the person, and
// cancellation.
//
// The thread that reads requests answers what needs no app (initialize,
// ping, tools/list, arguments that do not fit a tool) at once and hands
// tool calls to one worker, which runs them in order: one approval pending
// at a time. A third thread keeps time for the call that waits: progress
// notifications, and the approval timeout, which cancels the client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/secret_client.h"

namespace vestrane::mcp {

// What the status tool reports.
struct StatusReport {
    bool reachable = false;
    std::optional<bool> vaultLocked;  // none where the mode cannot tell
    std::optional<std::string> appVersion;
};

struct ServerOptions {
    // A new client for each call that needs the app.
    std::function<base::Result<std::unique_ptr<protocol::SecretClient>>()> openClient;
    std::function<StatusReport()> status;
    // Whether an agent identity is registered. Asked at each call that
    // needs the app: the person may register one while the server runs.
    std::function<bool()> hasIdentity;
    bool remote = false;
    // The programs run_with_secrets may run, as absolute paths with links
    // resolved; empty: any.
    std::vector<std::string> allowed;
    std::chrono::milliseconds approvalTimeout{std::chrono::seconds(120)};
    std::chrono::milliseconds progressInterval{std::chrono::seconds(5)};
    std::chrono::milliseconds killGrace{std::chrono::seconds(2)};
    std::string version;
};

// Serves requests read from `inFd`, writing messages to `outFd`, until the
// input ends or `stopFd` (if not -1) becomes readable; then cancels what
// runs, waits for it and returns.
void serve(const ServerOptions& options, int inFd, int outFd, int stopFd);

// `vestrane mcp` once its flags are read: keeps a descriptor of its own for
// the protocol (standard output becomes a second standard error, so that
// nothing else can write into the stream), ends on SIGINT and SIGTERM as on
// the end of standard input. Gives the exit status.
int serveStdio(const ServerOptions& options);

}  // namespace vestrane::mcp
