#include "refs/env_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using namespace std::string_literals;

// "NAME=value@line" for each definition, so that a case reads on one line.
std::vector<std::string> read(const std::string& text) {
    auto defs = parseEnvFile(text);
    EXPECT_TRUE(defs.ok()) << defs.error().text();
    std::vector<std::string> out;
    if (!defs) return out;
    for (const auto& d : *defs) out.push_back(d.name + "=" + d.value + "@" + std::to_string(d.line));
    return out;
}

TEST(EnvFile, ReadsWhatPeopleWrite) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"\n\n# a comment\n   # indented comment\n\t\n", {}},
        {"A=1\nB=2", {"A=1@1", "B=2@2"}},
        {"  A=1\r\nB=two words\r\n", {"A=1@1", "B=two words@2"}},
        {"export A=1\nexport\tB=2\nexported=3\nexport=4", {"A=1@1", "B=2@2", "exported=3@3", "export=4@4"}},
        {"A = spaced \t\n_x9=\n", {"A=spaced@1", "_x9=@2"}},
        // Unquoted: a comment begins at a "#" after a blank, nowhere else.
        {"A=v # note\nB=v#not-a-comment\nC= # only a comment\nD=#x\nE=a\t#tab", {"A=v@1", "B=v#not-a-comment@2",
                                                                                 "C=@3", "D=#x@4", "E=a@5"}},
        {"A=it's \"half\" quoted", {"A=it's \"half\" quoted@1"}},
        // Single quotes: literal, to the next quote, across lines.
        {"A='$HOME \\n # not a comment'\nB='two\nlines' # note\nC=''", {"A=$HOME \\n # not a comment@1",
                                                                       "B=two\nlines@2", "C=@4"}},
        // Double quotes: the escapes below, anything else as written.
        {"A=\"a\\tb\\nc\\rd\\\\e\\\"f\"", {"A=a\tb\nc\rd\\e\"f@1"}},
        {"A=\"C:\\Users\\$x ${Y}\"", {"A=C:\\Users\\$x ${Y}@1"}},
        {"A=\"first\r\nsecond\"#c\nB=1", {"A=first\nsecond@1", "B=1@3"}},
        {"A=\"\"  \nB=\"x\"   # trailing comment", {"A=@1", "B=x@2"}},
        // No interpolation anywhere.
        {"A=$B ${C}", {"A=$B ${C}@1"}},
        // A reference is a value like any other here; quoting changes nothing.
        {"export PGPASSWORD=\"vestrane://Local PG/password\"", {"PGPASSWORD=vestrane://Local PG/password@1"}},
        // The byte order mark of an editor is not part of the first name.
        {"\xEF\xBB\xBFNAME=1", {"NAME=1@1"}},
        {"A=\xEF\xBB\xBF", {"A=\xEF\xBB\xBF@1"}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), want);
    }
}

TEST(EnvFile, ErrorsNameTheLineAndNeverTheText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A=1\nsecret-value-pasted-alone\n", "line 2: want NAME=VALUE"},
        {"export X", "line 1: want NAME=VALUE"},
        {"A B=1", "line 1: the name is not valid (a name is a letter or _, then letters, digits or _)"},
        {"1A=1", "line 1: the name is not valid (a name is a letter or _, then letters, digits or _)"},
        {"=secret", "line 1: the name is not valid (a name is a letter or _, then letters, digits or _)"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "A=1", "line 1: the name is not valid (a name is a letter or _, then letters, "
                                        "digits or _)"},
        {"A=1\n\nB=\"s3cret\nC=2\n", "line 3: the quoted value is not closed"},
        {"A='s3cret", "line 1: the quoted value is not closed"},
        {"A=\"one\ntwo\"three", "line 2: text after the closing quote"},
        {"A=\"x\"'y'", "line 1: text after the closing quote"},
        {"A=a\0b"s, "line 1: the value holds a NUL byte, which no environment can carry"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        auto defs = parseEnvFile(text);
        ASSERT_FALSE(defs.ok());
        EXPECT_TRUE(defs.error().is(kBadEnvFile));
        EXPECT_EQ(defs.error().text(), want);
    }
}

}  // namespace
}  // namespace vestrane::refs
