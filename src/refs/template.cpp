#include "refs/template.h"

#include <algorithm>

namespace vestrane::refs {

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

base::Result<Template> parseTemplate(std::string_view text) {
    Template t;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        // "{{ a {{ vestrane://s/f }}": the placeholder is the inner pair.
        const std::size_t inner = text.rfind("{{", close - 2);
        const std::string_view content = trimBlanks(text.substr(inner + 2, close - inner - 2));
        pos = close + 2;
        if (!startsLikeReference(content)) continue;
        auto ref = parseReference(content);
        if (!ref) {
            const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(inner), '\n') + 1;
            return std::move(ref).error().wrap("line " + std::to_string(line));
        }
        t.placeholders.push_back({inner, close + 2});
        t.refs.push_back(std::move(*ref));
    }
    return t;
}

void fillTemplate(std::string_view text, const Template& t, std::span<const base::SecretString> values,
                  base::SecretString& out) {
    std::size_t size = text.size();
    for (std::size_t i = 0; i < t.placeholders.size(); ++i) {
        size = size - (t.placeholders[i].end - t.placeholders[i].begin) + values[i].size();
    }
    std::string& buf = out.bytes();
    base::wipe(buf);
    buf.reserve(size);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < t.placeholders.size(); ++i) {
        buf.append(text.substr(copied, t.placeholders[i].begin - copied));
        buf.append(values[i].view());
        copied = t.placeholders[i].end;
    }
    buf.append(text.substr(copied));
}

}  // namespace vestrane::refs
