/*
 * Collects bytes into lines split at each newline and holds at most the limit plus one byte for a
 * line. Once a line grows past that, its bytes are dropped and only a running count is kept until
 * its newline, when endLine reports it as too long.
 */
#include "mcp/line_reader.h"

namespace vestrane::mcp {

void LineReader::feed(std::string_view bytes, std::vector<Line>& out) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        if (m_skipped > 0) {
            m_skipped += part.size();
        } else if (m_buf.size() + part.size() > m_max + 1) {
            // One byte of room past the limit for the CR of a CRLF line.
            m_skipped = m_buf.size() + part.size();
            m_buf.clear();
            m_buf.shrink_to_fit();
        } else {
            m_buf.append(part);
        }
        if (nl == std::string_view::npos) return;
        endLine(out);
        bytes.remove_prefix(nl + 1);
    }
}

void LineReader::finish(std::vector<Line>& out) {
    if (m_skipped > 0 || !m_buf.empty()) endLine(out);
}

void LineReader::endLine(std::vector<Line>& out) {
    if (m_skipped > 0) {
        out.push_back({true, {}, m_skipped});
        m_skipped = 0;
        return;
    }
    // The trailing CR is dropped before the length check, which is why feed allows one extra byte.
    // Example: with a limit of 4, "abcd\r" is kept as "abcd".
    if (!m_buf.empty() && m_buf.back() == '\r') m_buf.pop_back();
    if (m_buf.size() > m_max) {
        out.push_back({true, {}, m_buf.size()});
    } else if (!m_buf.empty()) {
        const std::size_t n = m_buf.size();
        out.push_back({false, std::move(m_buf), n});
    }
    m_buf.clear();
}

}  // namespace vestrane::mcp
