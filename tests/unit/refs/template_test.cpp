#include "refs/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using namespace std::string_literals;

// Fills `text` with each reference's field key in capitals as its value.
std::string fillWithKeys(const std::string& text) {
    // The same text goes to parseTemplate and to fillTemplate, which copies the text between
    // placeholders from it.
    auto t = parseTemplate(text);
    EXPECT_TRUE(t.ok()) << t.error().text();
    if (!t) return "<error>";
    std::vector<base::SecretString> values;
    // One value per parsed reference, in the order of t->refs, which is the order fillTemplate
    // pairs them in.
    for (const auto& r : t->refs) {
        std::string v = r.field;
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        values.emplace_back(v);
    }
    base::SecretString out;
    auto s = fillTemplate(text, *t, values, out);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return std::string(out.view());
}

TEST(Template, ReplacesOnlyReferences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"no placeholders\n", "no placeholders\n"},
        {"a={{vestrane://s/one}};b={{ vestrane://s/two }}\n", "a=ONE;b=TWO\n"},
        {"{{\tvestrane://s/tab  \t}}", "TAB"},
        {"{{ vestrane://s/x }}{{ vestrane://t/y }}", "XY"},
        // Other brace syntax is text, byte for byte.
        {"{{ .Values.name }} {{}} {{ x }} {{ vestrane", "{{ .Values.name }} {{}} {{ x }} {{ vestrane"},
        {"{{ x }\n{{ vestra", "{{ x }\n{{ vestra"},
        {"{{{ vestrane://s/k }}}", "{K}"},
        {"{{ other {{ vestrane://s/k }}", "{{ other K"},
        {"{{ vestrane://s/k }}}}", "K}}"},
        // Only spaces and tabs may stand before the reference.
        {"{{\nvestrane://s/k\n}}", "{{\nvestrane://s/k\n}}"},
        {"{{ 'vestrane://s/k' }}", "{{ 'vestrane://s/k' }}"},
        {"\0\xff{{ vestrane://s/k }}\r\n"s, "\0\xffK\r\n"s},
        // Filters, left to right; a | of the reference itself is %7C.
        {"{{ vestrane://s/a%7Cb | shell }}", "'A|B'"},
        {"{{vestrane://s/k|base64|json}}", "\"Sw==\""},
        {"{{ vestrane://s/it's\t|\tshell\t|  urlencode }}", "%27IT%27%5C%27%27S%27"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fillWithKeys(text), want);
    }
}

TEST(Template, ErrorsNameTheLine) {
    // Message for a placeholder that starts with a reference but has no }} before the end of its
    // line.
    const std::string notClosed = "the placeholder is not closed (want }} after the reference on the same line)";
    const std::string known = " (known filters: json, shell, base64, urlencode)";
    // kBadReference marks a reference that fails to parse; kBadTemplate marks an unclosed
    // placeholder or a bad filter.
    const std::vector<std::tuple<std::string, base::ErrCode, std::string>> cases = {
        {"{{ vestrane://s }}", kBadReference,
         "line 1: invalid secret reference \"vestrane://s\": missing field (want vestrane://SECRET/FIELD)"},
        {"a\nb\n  {{vestrane:s/k}}", kBadReference,
         "line 3: invalid secret reference \"vestrane:s/k\": not a vestrane:// reference"},
        {"ok {{ vestrane://s/k }}\n{{ vestrane://s/k/x }}", kBadReference,
         "line 2: invalid secret reference \"vestrane://s/k/x\": more than two parts "
         "(write a / inside a name or field as %2F)"},
        // A placeholder that begins with a reference must be closed on its line.
        {"pw={{ vestrane://DB/password }\n", kBadTemplate, "line 1: " + notClosed},
        {"a\n}} {{ vestrane://s/k", kBadTemplate, "line 2: " + notClosed},
        {"{{ vestrane:", kBadTemplate, "line 1: " + notClosed},
        {"{{ vestrane://s/k\n}}", kBadTemplate, "line 1: " + notClosed},
        {"{{ vestrane://DB/password } and {{ vestrane://DB/user }}", kBadTemplate, "line 1: " + notClosed},
        {"x\n\n{{ vestrane://s/a {{ vestrane://s/b }}", kBadTemplate, "line 3: " + notClosed},
        {"{{ vestrane://s/k | yaml }}", kBadTemplate, "line 1: unknown filter \"yaml\"" + known},
        {"\n{{ vestrane://s/k | json | }}", kBadTemplate, "line 2: a filter name is missing after \"|\"" + known},
        {"{{ vestrane://s/k || json }}", kBadTemplate, "line 1: a filter name is missing after \"|\"" + known},
    };
    for (const auto& [text, code, want] : cases) {
        SCOPED_TRACE(text);
        auto t = parseTemplate(text);
        ASSERT_FALSE(t.ok());
        EXPECT_TRUE(t.error().is(code));
        EXPECT_EQ(t.error().text(), want);
    }
}

// A value the json filter rejects fails the whole fill. The error names the line of the
// placeholder.
TEST(Template, AValueAFilterCannotWriteFailsTheWholeFill) {
    const std::string text = "a={{ vestrane://s/a }}\nb={{ vestrane://s/b | json }}\n";
    auto t = parseTemplate(text);
    ASSERT_TRUE(t.ok());
    const std::vector<base::SecretString> values = {base::SecretString("fine"), base::SecretString("bad\xff")};
    base::SecretString out("left over");
    auto s = fillTemplate(text, *t, values, out);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "line 2: json: the value is not valid UTF-8, which a JSON string cannot hold");
    // out began as "left over" and ends empty, so a failed fill leaves no partial output.
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vestrane::refs
