// The connection configuration: which transport to use and where it leads.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "json/json.h"

namespace vestrane::config {

// The transport name stored in the file; only the two values below are valid
// and they compare case-sensitively.
using Mode = std::string;
inline constexpr std::string_view kModeLocal = "local";
inline constexpr std::string_view kModeRemote = "remote";

struct Config {
    config::Mode Mode;
    std::string SocketPath;
    std::string BackendURL;
    std::string VaultID;

    static constexpr auto jsonFields() {
        using json::field;
        using json::Omit;
        return std::make_tuple(field("mode", &Config::Mode),
                               field("socket_path", &Config::SocketPath, Omit::WhenEmpty),
                               field("backend_url", &Config::BackendURL, Omit::WhenEmpty),
                               field("vault_id", &Config::VaultID, Omit::WhenEmpty));
    }

    // Checks only what the mode uses; a backend URL must parse but need not
    // be in canonical form.
    base::Status Validate() const;
};

// What Load returns, unwrapped, when there is no file.
inline constexpr base::ErrCode kNotConfigured{"config.not_configured"};
inline base::Error ErrNotConfigured() { return {"vestrane is not configured", kNotConfigured}; }

// ~/.vestrane/config.json, from HOME.
base::Result<std::string> Path();

// Reads, decodes and validates the file. The backend URL comes back as
// stored, not normalised.
base::Result<Config> Load();

// Validates `cfg` and writes it as the file, replacing any previous one
// atomically. The backend URL is stored as given.
base::Status Save(const Config& cfg);

// A backend URL after the checks: the parts that its canonical text is made of.
struct BackendURL {
    std::string Scheme;    // "http" or "https", lower case
    std::string UserInfo;  // as written, percent escapes kept
    bool HasUserInfo = false;
    std::string HostPort;  // host as written (letter case kept) and ":port" if any
    std::string Path;      // cleaned, escaped; empty or "/a/b" without a trailing slash

    // scheme "://" [userinfo "@"] host[:port] path
    std::string String() const;
};

// The shared check behind Validate and NormalizeBackendURL.
base::Result<BackendURL> parseBackendURL(std::string_view text);

// The canonical text of a backend URL: lower-case scheme, cleaned path with
// no trailing slash, no query and no fragment.
base::Result<std::string> NormalizeBackendURL(std::string_view text);

}  // namespace vestrane::config
