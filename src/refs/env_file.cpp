/*
 * Parses env-file text into definitions in one pass with a single cursor. Parser::run walks the
 * text line by line, skipping blank and comment lines, and hands every other line to definition.
 * definition drops an optional "export", splits at the first "=", checks the name, and reads the
 * value quoted (which may span lines) or unquoted. All steps share the cursor m_at and the line
 * counter m_line. Each path that finishes a value leaves the cursor at a line end, so nextLine can
 * step past it and count the line. The first bad definition ends the parse with an error.
 */
#include "refs/env_file.h"

#include "refs/env_name.h"

namespace vestrane::refs {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// What a backslash and `c` stand for inside double quotes; 0 when they stand
// for themselves.
char escaped(char c) {
    switch (c) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case '\\':
        case '"':
            return c;
        default:
            return 0;
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {
        // The three bytes of a UTF-8 byte order mark are skipped by starting the cursor after
        // them; m_line stays 1.
        if (m_text.starts_with("\xEF\xBB\xBF")) m_at = 3;
    }

    base::Result<std::vector<EnvDefinition>> run() {
        std::vector<EnvDefinition> out;
        while (m_at < m_text.size()) {
            skipBlanks();
            if (atLineEnd()) {
                nextLine();
                continue;
            }
            if (peek() == '#') {
                skipToLineEnd();
                nextLine();
                continue;
            }
            out.push_back(TRY(definition()));
        }
        return out;
    }

private:
    base::Result<EnvDefinition> definition() {
        EnvDefinition d;
        d.line = m_line;
        std::string_view rest = restOfLine();
        // "export" counts only when a blank follows it, so "export=1" or "exporter=1" is read as
        // an ordinary name.
        if (rest.starts_with("export") && rest.size() > 6 && blank(rest[6])) {
            m_at += 6;
            skipBlanks();
            rest = restOfLine();
        }
        // Only the first "=" splits the line, so "A=b=c" gives the value "b=c".
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return fail("want NAME=VALUE");
        std::string_view name = rest.substr(0, eq);
        while (!name.empty() && blank(name.back())) name.remove_suffix(1);
        // Leading blanks were skipped by run and trailing ones were just trimmed, so a blank
        // inside the name is what fails here.
        if (!isValidEnvName(name)) return fail(kInvalidEnvName);
        d.name = std::string(name);
        m_at += eq + 1;
        // Lets unquoted tell whether blanks came before a "#": "A= #x" gives an empty value, while
        // "A=#x" keeps "#x".
        const std::size_t valueAt = m_at;
        skipBlanks();
        // atLineEnd is tested first so that peek never reads past the end of the text.
        if (!atLineEnd() && (peek() == '"' || peek() == '\'')) {
            TRY(quoted(d.value));
        } else {
            unquoted(d.value, m_at > valueAt);
        }
        // Escapes never produce a NUL, so one here came from a raw byte in the file.
        if (d.value.find('\0') != std::string::npos) {
            return base::Error("line " + std::to_string(d.line) +
                                   ": the value holds a NUL byte, which no environment can carry",
                               kBadEnvFile);
        }
        // Newlines inside a quoted value were already counted by quoted; this counts the line the
        // definition ends on.
        nextLine();
        return d;
    }

    // The rest of the line, without the comment that a blank and "#" begin
    // and without the blanks at either end; `afterBlank` when blanks that
    // were skipped stand before it.
    void unquoted(std::string& value, bool afterBlank) {
        const std::string_view rest = restOfLine();
        std::size_t end = rest.size();
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // A "#" cuts the value only after a blank: "a#b" stays "a#b", "a #b" gives "a". At i
            // == 0 the blank, if any, was skipped before rest, which afterBlank reports.
            if (rest[i] == '#' && (i == 0 ? afterBlank : blank(rest[i - 1]))) {
                end = i;
                break;
            }
        }
        std::string_view v = rest.substr(0, end);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
        value.assign(v);
        m_at += rest.size();
    }

    base::Status quoted(std::string& value) {
        const char quote = m_text[m_at++];
        const int opened = m_line;
        for (;;) {
            if (m_at >= m_text.size()) {
                // The error names the line where the quote opened, not the end of the file, where
                // the scan stopped.
                return base::Error("line " + std::to_string(opened) + ": the quoted value is not closed",
                                   kBadEnvFile);
            }
            char c = m_text[m_at++];
            if (c == quote) break;
            // A CR LF inside quotes becomes a single "\n", so the value is the same whatever line
            // ends the file uses; a lone CR is kept.
            if (c == '\r' && m_at < m_text.size() && m_text[m_at] == '\n') c = m_text[m_at++];
            if (c == '\n') ++m_line;
            // Escapes apply only inside double quotes. An unknown one keeps its backslash, and the
            // next character is read normally, so "\$" stays "\$".
            if (c == '\\' && quote == '"' && m_at < m_text.size()) {
                if (const char e = escaped(m_text[m_at])) {
                    value += e;
                    ++m_at;
                    continue;
                }
            }
            value += c;
        }
        skipBlanks();
        // After the closing quote, a "#" needs no blank before it: "A='x'#c" is accepted.
        if (!atLineEnd() && peek() != '#') return fail("text after the closing quote");
        skipToLineEnd();
        return {};
    }

    base::Error fail(std::string_view cause) const {
        return {"line " + std::to_string(m_line) + ": " + std::string(cause), kBadEnvFile};
    }

    char peek() const { return m_text[m_at]; }
    void skipBlanks() {
        while (m_at < m_text.size() && blank(m_text[m_at])) ++m_at;
    }
    std::size_t lineEnd() const {
        std::size_t end = m_text.find('\n', m_at);
        if (end == std::string_view::npos) end = m_text.size();
        // A CR just before the line feed, or at the very end of the text, is left out of the line,
        // so restOfLine never carries it.
        if (end > m_at && m_text[end - 1] == '\r') --end;
        return end;
    }
    bool atLineEnd() const { return lineEnd() == m_at; }
    std::string_view restOfLine() const { return m_text.substr(m_at, lineEnd() - m_at); }
    void skipToLineEnd() { m_at = lineEnd(); }
    // Past the end of the current line, which the cursor has reached.
    void nextLine() {
        m_at = lineEnd();
        // Steps over the CR that lineEnd left out, then the line feed.
        if (m_at < m_text.size() && m_text[m_at] == '\r') ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == '\n') ++m_at;
        ++m_line;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_line = 1;
};

}  // namespace

base::Result<std::vector<EnvDefinition>> parseEnvFile(std::string_view text) { return Parser(text).run(); }

}  // namespace vestrane::refs
