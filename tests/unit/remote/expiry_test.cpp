#include "remote/expiry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::remote {
namespace {

using namespace std::chrono_literals;

TEST(Expiry, ParsesRFC3339) {
    struct Case {
        std::string text;
        std::optional<std::chrono::milliseconds> sinceEpoch;  // none: refused
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0ms},
        {"2026-01-02T03:04:05Z", 1767323045000ms},
        {"2026-01-02t03:04:05.25z", 1767323045250ms},
        {"2026-01-02T04:04:05.999999999+01:00", 1767323045999ms},
        {"2026-01-01T22:34:05-04:30", 1767323045000ms},
        {"2000-02-29T23:59:59Z", 951868799000ms},
        {"1969-12-31T23:00:00Z", -3600000ms},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-13-02T03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:05Z trailing", std::nullopt},
        {"2026-01-02T03:04:05+0100", std::nullopt},
        {"2999-01-01T00:00:00Z", std::nullopt},  // past what the clock holds
        {"1800-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = parseRFC3339(c.text);
        ASSERT_EQ(t.has_value(), c.sinceEpoch.has_value());
        if (t) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()), *c.sinceEpoch);
        }
    }
}

TEST(Expiry, MovesOntoTheSteadyClock) {
    const Clock::time_point steadyNow{};
    const auto wallNow = *parseRFC3339("2026-01-02T03:04:05Z");
    EXPECT_EQ(steadyExpiry("2026-01-02T03:06:05Z", steadyNow, wallNow), steadyNow + 120s);
    EXPECT_EQ(steadyExpiry("2026-01-02T03:04:00Z", steadyNow, wallNow), steadyNow - 5s);
    EXPECT_EQ(steadyExpiry("x", steadyNow, wallNow), std::nullopt);
    // Far off either way: a day, which is later than any wait.
    EXPECT_EQ(steadyExpiry("2090-01-01T00:00:00Z", steadyNow, wallNow), steadyNow + 24h);
    EXPECT_EQ(steadyExpiry("1900-01-01T00:00:00Z", steadyNow, wallNow), steadyNow - 24h);
}

}  // namespace
}  // namespace vestrane::remote
