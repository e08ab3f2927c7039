#include "remote/expiry.h"

#include <algorithm>
#include <cstdint>

namespace vestrane::remote {

namespace {

constexpr std::chrono::system_clock::duration kFarOff = std::chrono::hours(24);

// Reads `n` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view chars) {
    if (pos >= s.size() || chars.find(s[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
    std::size_t pos = 0;
    const auto year = digits(s, pos, 4);
    if (!year || !expect(s, pos, "-")) return std::nullopt;
    const auto month = digits(s, pos, 2);
    if (!month || !expect(s, pos, "-")) return std::nullopt;
    const auto day = digits(s, pos, 2);
    if (!day || !expect(s, pos, "Tt")) return std::nullopt;
    const auto hour = digits(s, pos, 2);
    if (!hour || !expect(s, pos, ":")) return std::nullopt;
    const auto minute = digits(s, pos, 2);
    if (!minute || !expect(s, pos, ":")) return std::nullopt;
    const auto second = digits(s, pos, 2);
    if (!second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::chrono::nanoseconds fraction{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::int64_t scale = 100000000;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += std::chrono::nanoseconds((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset = 0;  // seconds east of UTC
    if (expect(s, pos, "Zz")) {
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos++] == '-' ? -1 : 1;
        const auto oh = digits(s, pos, 2);
        if (!oh || !expect(s, pos, ":")) return std::nullopt;
        const auto om = digits(s, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const std::int64_t secs = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                              *hour * 3600 + *minute * 60 + *second - offset;
    // The clock counts nanoseconds in 64 bits, about 292 years either side of
    // 1970; staying within half of that leaves room to subtract the time now.
    constexpr std::int64_t kLimit = 4'000'000'000;
    if (secs > kLimit || secs < -kLimit) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(secs) + fraction));
}

std::optional<Clock::time_point> steadyExpiry(std::string_view expiresAt, Clock::time_point steadyNow,
                                              std::chrono::system_clock::time_point wallNow) {
    const auto at = parseRFC3339(expiresAt);
    if (!at) return std::nullopt;
    // Only an expiry sooner than the client's own deadline matters, so a
    // day either way is as good as any further and cannot overflow.
    const auto left = std::clamp<std::chrono::system_clock::duration>(*at - wallNow, -kFarOff, kFarOff);
    return steadyNow + std::chrono::duration_cast<Clock::duration>(left);
}

}  // namespace vestrane::remote
