#include "refs/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using namespace std::string_literals;

// Fills `text` with each reference's field key in capitals as its value.
std::string fillWithKeys(const std::string& text) {
    auto t = parseTemplate(text);
    EXPECT_TRUE(t.ok()) << t.error().text();
    std::vector<base::SecretString> values;
    for (const auto& r : t->refs) {
        std::string v = r.field;
        for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        values.emplace_back(v);
    }
    base::SecretString out;
    fillTemplate(text, *t, values, out);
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
        {"{{{ vestrane://s/k }}}", "{K}"},
        {"{{ other {{ vestrane://s/k }}", "{{ other K"},
        {"{{ vestrane://s/k }}}}", "K}}"},
        {"}} {{ vestrane://s/k", "}} {{ vestrane://s/k"},
        // Only spaces and tabs are trimmed: anything else keeps it from being a reference.
        {"{{\nvestrane://s/k\n}}", "{{\nvestrane://s/k\n}}"},
        {"{{ 'vestrane://s/k' }}", "{{ 'vestrane://s/k' }}"},
        {"\0\xff{{ vestrane://s/k }}\r\n"s, "\0\xffK\r\n"s},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fillWithKeys(text), want);
    }
}

TEST(Template, AMistypedReferenceNamesItsLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{{ vestrane://s }}", "line 1: invalid secret reference \"vestrane://s\": missing field "
                               "(want vestrane://SECRET/FIELD)"},
        {"a\nb\n  {{vestrane:s/k}}", "line 3: invalid secret reference \"vestrane:s/k\": not a vestrane:// reference"},
        {"ok {{ vestrane://s/k }}\n{{ vestrane://s/k/x }}",
         "line 2: invalid secret reference \"vestrane://s/k/x\": more than two parts "
         "(write a / inside a name or field as %2F)"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        auto t = parseTemplate(text);
        ASSERT_FALSE(t.ok());
        EXPECT_TRUE(t.error().is(kBadReference));
        EXPECT_EQ(t.error().text(), want);
    }
}

}  // namespace
}  // namespace vestrane::refs
