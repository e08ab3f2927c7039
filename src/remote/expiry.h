// When a filed request stops waiting for the user, as the relay says in its
// expires_at (an RFC 3339 time), on the clock the client waits by.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "remote/http.h"

namespace vestrane::remote {

// `expiresAt` ("2026-01-02T03:04:05Z", "...05.25+01:00") as seconds since
// the Unix epoch; none for text that is not such a time.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view expiresAt);

// The relay's expiry moved onto the steady clock by the distance between
// the two clocks now; none when `expiresAt` does not parse.
std::optional<Clock::time_point> steadyExpiry(std::string_view expiresAt, Clock::time_point steadyNow,
                                              std::chrono::system_clock::time_point wallNow);

}  // namespace vestrane::remote
