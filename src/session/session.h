// The caller session: who is asking, sent to the app with every connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/messages.h"

namespace vestrane::session {

struct Session {
    std::string ID;  // random version-4 UUID, new for every run
    std::int64_t PID = 0;
    std::string Executable;
    std::vector<std::string> Args;  // everything after the program name, global flags included
    std::string Name;               // display name for the approval prompt; may be empty
    std::optional<protocol::AgentCredential> Agent;

    // Replaces the display name, but never with an empty one.
    void SetName(std::string_view name);
    // Sets a credential holding exactly `id` and `secret` when both are
    // non-empty, replacing any previous one; otherwise changes nothing.
    void SetAgent(std::string_view id, std::string_view secret);
    // Copies each non-empty value onto the credential; no credential, no change.
    void SetAgentMeta(std::string_view name, std::string_view description);

    // The process description for the handshake. Args is always a present
    // list, so an empty argument list is sent as [] rather than null.
    protocol::CallerInfo CallerInfo() const;
};

// A session for the current process. Fails only when the random source
// cannot give a session ID: a guessable ID would let another caller pass
// for this one, so there is no weak fallback.
base::Result<Session> New();

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
base::Result<std::string> generateUUID();

// The resolved path of the running executable, or the name the program was
// started under when /proc/self/exe cannot be read.
std::string executablePath();

// The display name of the parent process: its executable's file name
// without extension; empty for an orphan (parent 1) or an unreadable parent.
std::string detectCallerName();

// The display name for a parent executable path: its last element up to the
// last ".". "/usr/bin/python3.12" gives "python3", "/opt/x/.hidden" "".
std::string callerNameFromPath(std::string_view exePath);

}  // namespace vestrane::session
