#include "base/url_text.h"

#include <algorithm>

#include "base/hex.h"

namespace vestrane::base {

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexDigitValue(s[i + 1]);
            const int lo = hexDigitValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::string_view userInfo(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t pathStart = std::min(url.find_first_of("/?#", start), url.size());
    std::size_t at = url.substr(start, pathStart - start).rfind('@');
    if (at != std::string_view::npos) {
        at += start;
        return url.substr(start, at - start);
    }
    // No "@" before the path: either there is no user information, or its
    // password holds a "/". Only the second has a colon before that "/" with
    // something other than a port after it.
    at = url.rfind('@');
    if (at == std::string_view::npos || at < start || pathStart >= at) return {};
    const std::string_view head = url.substr(start, pathStart - start);
    const std::size_t colon = head.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view afterColon = head.substr(colon + 1);
    if (!afterColon.empty() && afterColon.find_first_not_of("0123456789") == std::string_view::npos) return {};
    return url.substr(start, at - start);
}

std::string hidePassword(std::string_view url) {
    const std::string_view info = userInfo(url);
    const std::size_t colon = info.find(':');
    if (colon == std::string_view::npos) return std::string(url);
    const std::size_t from = static_cast<std::size_t>(info.data() - url.data()) + colon + 1;
    std::string out(url.substr(0, from));
    out += "***";
    out += url.substr(from + info.size() - colon - 1);
    return out;
}

std::string withoutCredentials(std::string_view text, std::initializer_list<std::string_view> urls) {
    std::string out(text);
    for (std::string_view url : urls) {
        const std::string_view info = userInfo(url);
        if (info.empty()) continue;
        replaceAll(out, std::string(info) + "@", "");
        const std::size_t colon = info.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view password = info.substr(colon + 1);
        replaceAll(out, password, "***");
        replaceAll(out, percentDecoded(password), "***");
    }
    return out;
}

}  // namespace vestrane::base
