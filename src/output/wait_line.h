// The line that tells the user, on a terminal, which request waits for their
// decision in the app. It is redrawn in place and erased before anything
// else is printed; a stream that is no terminal never sees it, so scripts
// that compare standard error are not disturbed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "output/writer.h"
#include "protocol/secret_client.h"

namespace vestrane::output {

class WaitLine {
public:
    explicit WaitLine(Writer& err) : m_err(err) {}
    ~WaitLine() { clear(); }
    WaitLine(const WaitLine&) = delete;
    WaitLine& operator=(const WaitLine&) = delete;

    // Shows the line for `w`, or redraws it in place.
    void show(const protocol::Waiting& w);
    // Erases the line if it is shown.
    void clear();

    // The line for `w` at `now`, at most `columns` - 1 columns wide:
    // "Waiting for approval: REASON", with "(1m58s left)" after "approval"
    // when the wait has an end. The reason is made terminal-safe.
    static std::string text(const protocol::Waiting& w, std::chrono::steady_clock::time_point now,
                            std::size_t columns);

private:
    Writer& m_err;
    bool m_shown = false;
};

}  // namespace vestrane::output
