// Passwords inside URLs that the program shows: a backend URL or a proxy
// setting may carry "user:password@", and none of it may reach a message or
// a report.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vestrane::base {

// The user information of `url`: "alice:pw" in "http://alice:pw@host/" and
// in "alice:pw@proxy:3128" (a proxy setting without a scheme); empty when it
// has none. It ends at the last "@" before the path; when no "@" comes before
// the first "/" but a colon does, with more than a port after it, at the
// last "@" of all, so that a password holding a "/" (or a space, or a quote)
// is still taken whole.
std::string_view userInfo(std::string_view url);

// `url` with the password of its user information shown as "***"
// ("http://alice:***@host/"); the user name stays.
std::string hidePassword(std::string_view url);

// `text` with the credentials of each of `urls` taken out: "user:password@"
// removed wherever it stands, and the password, as written and
// percent-decoded, replaced by "***" wherever else it appears.
std::string withoutCredentials(std::string_view text, std::initializer_list<std::string_view> urls);

}  // namespace vestrane::base
