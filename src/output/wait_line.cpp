#include "output/wait_line.h"

#include <sys/ioctl.h>

#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "output/safe_text.h"

namespace vestrane::output {

namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::size_t kDefaultColumns = 80;

std::size_t terminalColumns(const Writer& w) {
    winsize ws{};
    if (w.fd() >= 0 && ::ioctl(w.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return kDefaultColumns;
}

// "1m58s", "7s": the time left, rounded up so that it reads 0s only at the end.
std::string remaining(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    const long long secs = ms <= 0 ? 0 : (ms + 999) / 1000;
    std::string out;
    if (secs >= 60) out += std::to_string(secs / 60) + "m";
    out += std::to_string(secs % 60) + "s";
    return out;
}

// The length and the column width of the character at `i` of `s`.
// Characters from U+1100 on count as two columns: an estimate on the wide
// side, so that the line never wraps, which would leave part of it behind
// when it is erased.
std::pair<std::size_t, std::size_t> charAt(const std::string& s, std::size_t i) {
    std::uint32_t cp = 0;
    const std::size_t len = base::utf8SeqLen(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
    if (len == 0) return {1, 1};
    return {len, cp >= 0x1100 ? 2 : 1};
}

// `s` cut to at most `columns` columns, ending in "…" when it was cut.
std::string fit(const std::string& s, std::size_t columns) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto [len, width] = charAt(s, i);
        total += width;
        i += len;
    }
    if (total <= columns) return s;
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto [len, width] = charAt(s, i);
        if (used + width + 1 > columns) break;
        used += width;
        i += len;
    }
    return s.substr(0, i) + "\u2026";
}

}  // namespace

std::string WaitLine::text(const protocol::Waiting& w, std::chrono::steady_clock::time_point now,
                           std::size_t columns) {
    std::string line = "Waiting for approval";
    if (w.expiresAt) line += " (" + remaining(*w.expiresAt - now) + " left)";
    if (!w.reason.empty()) line += ": " + terminalSafe(w.reason);
    return fit(line, columns > 1 ? columns - 1 : 1);
}

void WaitLine::show(const protocol::Waiting& w) {
    if (!m_err.isTerminal()) return;
    m_err << kEraseLine << text(w, std::chrono::steady_clock::now(), terminalColumns(m_err));
    (void)m_err.flush();
    m_shown = true;
}

void WaitLine::clear() {
    if (!m_shown) return;
    m_err << kEraseLine;
    (void)m_err.flush();
    m_shown = false;
}

}  // namespace vestrane::output
