#include "session/caller_linux.h"

#include <unistd.h>

#include <string_view>

namespace vestrane::session {

std::optional<std::string> readExeLink(const std::string& linkPath) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(linkPath.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        // Possibly truncated: readlink does not say, so retry with more room.
        buf.resize(buf.size() * 2);
    }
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
