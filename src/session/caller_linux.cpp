#include "session/caller_linux.h"

#include <unistd.h>

#include <string_view>

#include "base/paths.h"

namespace vestrane::session {

std::optional<std::string> readExeLink(const std::string& linkPath) {
    auto link = base::readLink(linkPath);
    if (!link) return std::nullopt;
    std::string& buf = *link;
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() >= kDeleted.size() && std::string_view(buf).substr(buf.size() - kDeleted.size()) == kDeleted) {
        buf.resize(buf.size() - kDeleted.size());
    }
    return buf;
}

std::string parentExecutable(pid_t pid) {
    return readExeLink("/proc/" + std::to_string(pid) + "/exe").value_or(std::string());
}

}  // namespace vestrane::session
