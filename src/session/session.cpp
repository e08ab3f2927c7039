#include "session/session.h"

#include <unistd.h>

#include "base/hex.h"
#include "base/random.h"
#include "session/caller_linux.h"
#include "session/process.h"

namespace vestrane::session {

void Session::SetName(std::string_view name) {
    if (!name.empty()) Name = name;
}

void Session::SetAgent(std::string_view id, std::string_view secret) {
    if (id.empty() || secret.empty()) return;
    Agent = protocol::AgentCredential{std::string(id), std::string(secret), {}, {}};
}

void Session::SetAgentMeta(std::string_view name, std::string_view description) {
    if (!Agent) return;
    if (!name.empty()) Agent->Name = name;
    if (!description.empty()) Agent->Description = description;
}

protocol::CallerInfo Session::CallerInfo() const {
    protocol::CallerInfo info;
    info.PID = PID;
    info.Executable = Executable;
    info.Args = Args;
    info.Name = Name;
    return info;
}

base::Result<std::string> generateUUID() {
    unsigned char b[16];
    TRY(base::fillRandomID(b, sizeof b));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        base::appendHexByte(out, b[i]);
    }
    return out;
}

std::string executablePath() {
    if (auto exe = readExeLink("/proc/self/exe")) return *exe;
    return ProgramName();
}

std::string callerNameFromPath(std::string_view exePath) {
    if (exePath.empty()) return {};
    std::string_view base = exePath;
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (auto dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
    return std::string(base);
}

std::string detectCallerName() {
    const pid_t ppid = ::getppid();
    // Adopted by init, or no parent at all: nobody to name.
    if (ppid <= 1) return {};
    return callerNameFromPath(parentExecutable(ppid));
}

base::Result<Session> New() {
    Session s;
    s.ID = TRY_WRAP("generate session id", generateUUID());
    s.PID = ::getpid();
    s.Executable = executablePath();
    s.Args = ProcessArgs();
    s.Name = detectCallerName();
    return s;
}

}  // namespace vestrane::session
