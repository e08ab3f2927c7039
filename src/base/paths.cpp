#include "base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vestrane::base {

Result<std::string> homeDir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
    return std::string(home);
}

Result<std::string> stateFilePath(std::string_view name) {
    const std::string home = TRY_WRAP("resolve home directory", homeDir());
    return joinPath({home, ".vestrane", name});
}

uid_t effectiveUid() {
    static const uid_t uid = ::geteuid();
    return uid;
}

std::optional<std::string> readLink(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        // Possibly truncated: readlink does not say, so retry with more room.
        buf.resize(buf.size() * 2);
    }
}

namespace {

// Whether cleanPath would give `path` back as it is: no empty, "." or ".."
// element and no trailing slash. Most paths a run meets are.
bool isClean(std::string_view path) {
    if (path == "/") return true;
    if (path.empty() || path.back() == '/') return false;
    std::size_t i = path.front() == '/' ? 1 : 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view elem = path.substr(i, j - i);
        if (elem.empty() || elem == "." || elem == "..") return false;
        i = j + 1;
    }
    return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    if (isClean(path)) return std::string(path);
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> elems;
    elems.reserve(16);
    // Leading ".." of a relative path cannot be resolved lexically and stay.
    std::size_t fixed = 0;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            if (elems.size() > fixed) {
                elems.pop_back();
            } else if (!rooted) {
                elems.push_back(elem);
                ++fixed;
            }
            continue;
        }
        elems.push_back(elem);
    }
    std::string out;
    if (rooted) out += '/';
    for (std::size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += '/';
        out.append(elems[k]);
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined.append(p);
    }
    if (joined.empty()) return {};
    return cleanPath(joined);
}

std::string dirName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : cleanPath(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vestrane::base
