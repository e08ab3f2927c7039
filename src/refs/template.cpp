#include "refs/template.h"

#include <algorithm>

#include "base/quote.h"

namespace vestrane::refs {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

base::Error templateError(int line, std::string_view cause) {
    return {"line " + std::to_string(line) + ": " + std::string(cause), kBadTemplate};
}

// Where the placeholder whose content starts at `from` ends: the position of
// its "}}", or npos when something else comes first.
std::size_t closingBraces(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') return std::string_view::npos;
        if (c == '}') return i + 1 < text.size() && text[i + 1] == '}' ? i : std::string_view::npos;
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') return std::string_view::npos;
    }
    return std::string_view::npos;
}

// The reference and filters between the braces of a placeholder.
base::Status readContent(std::string_view content, int line, Placeholder& p, Reference& ref) {
    std::size_t bar = content.find('|');
    auto parsed = parseReference(trimBlanks(content.substr(0, bar)));
    if (!parsed) return std::move(parsed).error().wrap("line " + std::to_string(line));
    ref = std::move(*parsed);
    while (bar != std::string_view::npos) {
        const std::size_t next = content.find('|', bar + 1);
        const std::string_view name = trimBlanks(content.substr(bar + 1, next == std::string_view::npos
                                                                             ? std::string_view::npos
                                                                             : next - bar - 1));
        const auto filter = filterNamed(name);
        if (!filter) {
            if (name.empty()) {
                return templateError(line, "a filter name is missing after \"|\" (known filters: " +
                                               std::string(kFilterNames) + ")");
            }
            return templateError(line, "unknown filter " + base::quote(name) + " (known filters: " +
                                           std::string(kFilterNames) + ")");
        }
        p.filters.push_back(*filter);
        bar = next;
    }
    return {};
}

}  // namespace

base::Result<Template> parseTemplate(std::string_view text) {
    Template t;
    std::size_t pos = 0;
    std::size_t counted = 0;  // lines are counted up to here
    int line = 1;
    for (;;) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        std::size_t from = open + 2;
        while (from < text.size() && blank(text[from])) ++from;
        if (!startsLikeReference(text.substr(from))) {
            // "{{{ vestrane:": the next pair of braces may open one.
            pos = open + 1;
            continue;
        }
        line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                            text.begin() + static_cast<std::ptrdiff_t>(open), '\n'));
        counted = open;
        const std::size_t close = closingBraces(text, from);
        if (close == std::string_view::npos) {
            return templateError(line, "the placeholder is not closed (want }} after the reference on the same line)");
        }
        Placeholder p;
        p.begin = open;
        p.end = close + 2;
        p.line = line;
        Reference ref;
        TRY(readContent(text.substr(from, close - from), line, p, ref));
        t.placeholders.push_back(std::move(p));
        t.refs.push_back(std::move(ref));
        pos = close + 2;
    }
    return t;
}

base::Status fillTemplate(std::string_view text, const Template& t, std::span<const base::SecretString> values,
                          base::SecretString& out) {
    // The filtered values first, so that the result's size is known. A value
    // without filters goes in as it is: a copy would be one more to wipe.
    std::vector<base::SecretString> filtered(t.placeholders.size());
    std::vector<std::string_view> inserted(t.placeholders.size());
    base::SecretString scratch;
    std::size_t size = text.size();
    for (std::size_t i = 0; i < t.placeholders.size(); ++i) {
        const Placeholder& p = t.placeholders[i];
        inserted[i] = values[i].view();
        for (const Filter f : p.filters) {
            if (auto s = applyFilter(f, inserted[i], scratch); !s.ok()) {
                base::wipe(out.bytes());
                return std::move(s).error().wrap("line " + std::to_string(p.line) + ": " +
                                                 std::string(filterName(f)));
            }
            std::swap(filtered[i], scratch);
            inserted[i] = filtered[i].view();
        }
        size = size - (p.end - p.begin) + inserted[i].size();
    }
    std::string& buf = out.bytes();
    base::wipe(buf);
    buf.reserve(size);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < t.placeholders.size(); ++i) {
        buf.append(text.substr(copied, t.placeholders[i].begin - copied));
        buf.append(inserted[i]);
        copied = t.placeholders[i].end;
    }
    buf.append(text.substr(copied));
    return {};
}

}  // namespace vestrane::refs
