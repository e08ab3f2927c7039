// Text from outside (the app, the relay) shown on a terminal: the characters
// that would drive the terminal instead of being shown (ESC and the other
// C0 controls, DEL, the C1 controls including the 8-bit CSI, the bidi
// controls, bytes that are not UTF-8) are written as visible escapes in the
// style of quoting (\x1b, \r, \u009b, \u202e). Anything else stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "output/writer.h"

namespace vestrane::output {

// Whether line feeds and tabs stay as they are (multi-line values) or are
// escaped too (fields that must stay on one line).
enum class Lines { Escape, Keep };

std::string terminalSafe(std::string_view text, Lines lines = Lines::Escape);

// Writes `text` to `w`: made terminal-safe when `w` reaches a terminal,
// byte for byte otherwise (scripts parse it).
void writeField(Writer& w, std::string_view text, Lines lines = Lines::Escape);

// The same inside a chain of <<: `err << "Error: " << field(text) << '\n'`.
struct Field {
    std::string_view text;
    Lines lines;
};
inline Field field(std::string_view text, Lines lines = Lines::Escape) { return {text, lines}; }
inline Writer& operator<<(Writer& w, const Field& f) {
    writeField(w, f.text, f.lines);
    return w;
}

}  // namespace vestrane::output
