// What each tool does once its arguments are read: the requests to the app,
// the program run, and the result, or an error result an agent can act on.
#pragma once

#include <boost/json/object.hpp>
#include <string>

#include "base/error.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "protocol/secret_client.h"

namespace vestrane::mcp {

// What a call may do beyond reading its arguments: reach the app, and learn
// that it is to stop. The server gives one to each call.
class CallScope {
public:
    virtual ~CallScope() = default;
    // A client for this call. From here until closeClient the call counts
    // as waiting for the app: `what` names it in progress messages, and the
    // approval timeout runs.
    virtual base::Result<protocol::SecretClient*> openClient(std::string what) = 0;
    virtual void closeClient() = 0;
    // Cancelled by the agent (or the server's end): its result is dropped.
    virtual bool canceled() const = 0;
    // Stopped because no approval came in time.
    virtual bool timedOut() const = 0;
    // Readable once the call is cancelled.
    virtual int cancelFd() const = 0;
};

struct ToolResult {
    boost::json::object structured;
    std::string errorText;
    bool isError = false;
};

ToolResult runTool(const ToolArgs& args, CallScope& scope, const ServerOptions& options);

// The tools/call result: the structured content with the same JSON as text,
// or the error text.
boost::json::object toolResultJSON(const ToolResult& r);

// An error result with `text`.
ToolResult errorResult(std::string text);

// The reason shown in the approval prompt of run_with_secrets: the program
// and its words as they will run (`path` first), the variables and the
// fields they come from, then the agent's own reason, marked as the agent's.
std::string runPromptReason(const std::string& path, const RunArgs& args);

}  // namespace vestrane::mcp
