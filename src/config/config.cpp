#include "config/config.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <vector>

#include "base/paths.h"
#include "base/quote.h"
#include "json/json.h"
#include "json/file.h"

namespace vestrane::config {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Checks that the URL parser also makes, done first so that the message
// says what is wrong instead of only where parsing stopped.
// A password may hold any byte, so nothing before the last "@" is quoted.
base::Status checkCharacters(std::string_view text) {
    const std::size_t userEnd = text.rfind('@');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool inUserInfo = userEnd != std::string_view::npos && i < userEnd;
        if (c < 0x20 || c == 0x7f) return base::Error("invalid control character in URL");
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                if (inUserInfo) return base::Error("invalid URL escape in the user information");
                return base::Error("invalid URL escape " + base::quote(text.substr(i, 3)));
            }
        }
        if (c >= 0x80 || std::string_view(" \"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
            if (inUserInfo) return base::Error("invalid character in the user information");
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return base::Error("invalid character " + base::quote(text.substr(i, len)) + " in URL");
        }
    }
    return {};
}

// The port must be digits. The parser of Boost 1.81 does not insist: it
// reads "x:abc/" as host "x", an empty port and the path "abc/", so the
// authority is checked here on the text itself.
base::Status checkPort(std::string_view text) {
    const std::size_t delim = text.find_first_of(":/?#");
    if (delim == std::string_view::npos || text.substr(delim, 3) != "://") return {};
    std::string_view authority = text.substr(delim + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};  // the parser reports it
        authority.remove_prefix(close + 1);
    }
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view port = authority.substr(colon);
    // With an "@" further on, what looks like a port is more likely a part
    // of a password that holds a "/", and is not shown.
    const bool maybePassword = text.find('@', delim + 3) != std::string_view::npos;
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') {
            if (maybePassword) return base::Error("invalid port after host");
            return base::Error("invalid port " + base::quote(port) + " after host");
        }
    }
    return {};
}

// "." and ".." may also be written with escaped dots.
std::string unescapeDots(std::string_view seg) {
    std::string out;
    for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' && lower(seg[i + 2]) == 'e') {
            out += '.';
            i += 2;
        } else {
            out += seg[i];
        }
    }
    return out;
}

// The path cleaned segment by segment on its escaped form, so that an
// escaped "/" stays inside its segment instead of becoming a separator.
std::string cleanedPath(const boost::urls::url_view& u) {
    std::vector<std::string> kept;
    for (auto seg : u.encoded_segments()) {
        std::string_view s(seg.data(), seg.size());
        if (s.empty()) continue;
        const std::string plain = unescapeDots(s);
        if (plain == ".") continue;
        if (plain == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.emplace_back(s);
    }
    std::string path;
    for (const auto& s : kept) {
        path += '/';
        path += s;
    }
    return path;
}

}  // namespace

std::string BackendURL::String() const {
    std::string out = Scheme;
    out += "://";
    if (HasUserInfo) {
        out += UserInfo;
        out += '@';
    }
    out += HostPort;
    out += Path;
    return out;
}

base::Result<BackendURL> parseBackendURL(std::string_view text) {
    if (text.empty()) return base::Error("backend URL is required");
    TRY_WRAP("invalid backend URL", checkCharacters(text));
    TRY_WRAP("invalid backend URL", checkPort(text));
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return base::Error(parsed.error().message()).wrap("invalid backend URL");
    const boost::urls::url_view& u = *parsed;
    // Defence in depth against the port misreading that checkPort guards
    // against: after an authority the path is empty or absolute.
    if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/') {
        return base::Error("invalid port after host").wrap("invalid backend URL");
    }

    BackendURL out;
    out.Scheme = u.has_scheme() ? lowered(std::string_view(u.scheme().data(), u.scheme().size())) : "";
    if (out.Scheme != "http" && out.Scheme != "https") return base::Error("backend URL must use http or https");

    auto hostPort = u.encoded_host_and_port();
    out.HostPort.assign(hostPort.data(), hostPort.size());
    if (!u.has_authority() || out.HostPort.empty()) return base::Error("backend URL must include a host");

    out.HasUserInfo = u.has_userinfo();
    if (out.HasUserInfo) {
        auto ui = u.encoded_userinfo();
        out.UserInfo.assign(ui.data(), ui.size());
    }
    out.Path = cleanedPath(u);
    return out;
}

base::Result<std::string> NormalizeBackendURL(std::string_view text) {
    return TRY(parseBackendURL(text)).String();
}

base::Status Config::Validate() const {
    if (Mode == kModeLocal) {
        if (SocketPath.empty()) return base::Error("local config requires socket_path");
        return {};
    }
    if (Mode == kModeRemote) {
        if (BackendURL.empty()) return base::Error("remote config requires backend_url");
        TRY(parseBackendURL(BackendURL));
        if (VaultID.empty()) return base::Error("remote config requires vault_id");
        return {};
    }
    return base::Error("invalid mode " + base::quote(Mode));
}

base::Result<std::string> Path() { return base::stateFilePath("config.json"); }

base::Result<Config> Load() {
    const std::string path = TRY(Path());
    auto data = base::readStateFile(path);
    if (!data) {
        if (data.error().is(base::kNotExist)) return ErrNotConfigured();
        return std::move(data).error().wrap("read config");
    }
    Config cfg = TRY_WRAP("parse config", json::decode<Config>(*data));
    TRY(cfg.Validate());
    return cfg;
}

base::Status Save(const Config& cfg) {
    TRY(cfg.Validate());
    return json::saveJsonFile(TRY(Path()), cfg, "create config dir", "write config");
}

}  // namespace vestrane::config
