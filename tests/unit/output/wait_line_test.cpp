/*
 * Checks the approval wait line: the text it builds from a reason, an optional deadline and a
 * width, and that it draws and erases itself only on a Writer marked as a terminal.
 */
#include "output/wait_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::output {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaitLine, Text) {
    const Clock::time_point now{};
    struct Case {
        const char* name;
        std::string reason;
        std::optional<Clock::time_point> expiresAt;
        std::size_t columns;
        std::string want;
    };
    // Time left is rounded up to whole seconds, so 119001 ms becomes 120 s, shown as 2m0s, and a
    // deadline already passed shows 0s. At 30 columns the line may fill 29 cells, and the 22-cell
    // prefix leaves 7. So ten letters are cut to six plus an ellipsis, seven letters fit exactly,
    // and three wide characters take six cells plus the ellipsis.
    const std::vector<Case> cases = {
        {"local", "Read \"pw\" of \"DB\"", std::nullopt, 80, "Waiting for approval: Read \"pw\" of \"DB\""},
        {"no reason", "", std::nullopt, 80, "Waiting for approval"},
        {"time left, rounded up", "r", now + 119001ms, 80, "Waiting for approval (2m0s left): r"},
        {"seconds only", "r", now + 7s, 80, "Waiting for approval (7s left): r"},
        {"past the end", "r", now - 3s, 80, "Waiting for approval (0s left): r"},
        {"controls made visible", "a\x1b]0;x\x07\nb", std::nullopt, 80, "Waiting for approval: a\\x1b]0;x\\a\\nb"},
        {"cut to the width less one", "abcdefghij", std::nullopt, 30, "Waiting for approval: abcdef\u2026"},
        {"wide characters count twice", "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", std::nullopt, 30,
         "Waiting for approval: \u6f22\u5b57\u6f22\u2026"},
        {"fits exactly", "abcdefg", std::nullopt, 30, "Waiting for approval: abcdefg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaitLine::text({c.reason, c.expiresAt}, now, c.columns), c.want);
    }
}

TEST(WaitLine, OnlyOnATerminalAndErasedOnce) {
    for (bool terminal : {false, true}) {
        Writer err;
        err.setTerminal(terminal);
        {
            WaitLine line(err);
            line.show({"first", std::nullopt});
            line.show({"second", std::nullopt});
            line.clear();
            line.clear();
            line.show({"third", std::nullopt});
        }  // erased when it goes
        // Each show starts with a carriage return and an erase to the end of the line. The second
        // clear adds nothing because the line is already gone. The destructor erases the third
        // line.
        EXPECT_EQ(err.text(), terminal ? "\r\x1b[KWaiting for approval: first\r\x1b[KWaiting for approval: second"
                                         "\r\x1b[K\r\x1b[KWaiting for approval: third\r\x1b[K"
                                       : "");
    }
}

}  // namespace
}  // namespace vestrane::output
