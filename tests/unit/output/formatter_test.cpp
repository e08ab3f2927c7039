/*
 * Checks the text the output formatters produce for secret lists, single secrets, blob values,
 * errors and JSON. It prints into Writers that collect their text and compares whole outputs. A
 * list prints through two writers, entries to the first and the paging footer to the second, so
 * the list helper returns both texts. The last test points a Writer at /dev/full to see a failed
 * write come back through PrintJSON's status.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "output/formatter.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::output;
using protocol::SecretDetail;
using protocol::SecretField;
using protocol::SecretSummary;

namespace {

// kMask is what a field kept only in a blob, with no preview, shows. kEmDash is what a field with
// neither a value nor a blob shows. Both are compared as exact bytes.
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
const std::string kEmDash = "\u2014";

SecretSummary summary(const std::string& n) {
    SecretSummary s;
    s.ID = "id-" + n;
    s.Name = "name-" + n;
    s.Provider = "prov";
    return s;
}

struct Printed {
    std::string out;
    std::string err;
};

// Total, offset and limit decide the footer, and offset also decides where the entry numbering
// starts.
Printed list(const std::vector<SecretSummary>& secrets, std::int64_t total, std::int64_t offset, std::int64_t limit) {
    Writer out;
    Writer err;
    PrintSecretList(out, err, secrets, total, offset, limit);
    return {out.text(), err.text()};
}

std::vector<SecretSummary> entries(int n) {
    std::vector<SecretSummary> v;
    for (int i = 0; i < n; ++i) v.push_back(summary(std::to_string(i)));
    return v;
}

}  // namespace

TEST(PrintSecretList, LayoutOfEntries) {
    auto a = summary("a");
    a.Name = "GitHub Token";
    a.Provider = "github";
    a.ID = "id-1";
    a.Tags = std::vector<std::string>{"dev", "ci"};
    a.Fields = std::vector<SecretField>{{"tok", "Access Token", "password", "", "b1", ""}};
    auto b = summary("b");
    b.Name = "Production Key";
    b.Provider = "openai";
    b.ID = "id-2";
    b.Tags = std::vector<std::string>{};
    b.Fields = std::vector<SecretField>{{"l", "Label", "text", "", "", ""}};
    // A total of 7 with limit 2 gives ceil(7/2) = 4 pages, and offset 0 is page 0/2 + 1 = 1.
    // Entries are separated by a blank line. Tags are printed only when present and non-empty.
    const auto p = list({a, b}, 7, 0, 2);
    EXPECT_EQ(p.out, "[1] GitHub Token\n"
                     "    Provider: github\n"
                     "    ID:       id-1\n"
                     "    Tags:     dev, ci\n"
                     "    Access Token: " + kMask + "\n"
                     "\n"
                     "[2] Production Key\n"
                     "    Provider: openai\n"
                     "    ID:       id-2\n"
                     "    Label: " + kEmDash + "\n");
    EXPECT_EQ(p.err, "\nShowing 1\u20132 of 7 (page 1/4)\n");
}

TEST(PrintSecretList, FooterArithmetic) {
    struct Case {
        int count;
        std::int64_t total, offset, limit;
        const char* firstEntry;
        const char* footer;
    };
    // Offset 10, limit 5, total 12 shows 11 to 12 on page 10/5 + 1 = 3 of ceil(12/5) = 3. One
    // entry at offset 7 with limit 3 shows 8 to 8 on page 3 of ceil(100/3) = 34. A limit of zero
    // or less, or one not below the total, prints only the total.
    const Case cases[] = {
        {5, 12, 0, 5, "[1] ", "\nShowing 1\u20135 of 12 (page 1/3)\n"},
        {2, 12, 10, 5, "[11] ", "\nShowing 11\u201312 of 12 (page 3/3)\n"},
        {5, 20, 3, 5, "[4] ", "\nShowing 4\u20138 of 20 (page 1/4)\n"},
        {3, 3, 0, 0, "[1] ", "\nTotal: 3\n"},
        {3, 9, 0, -1, "[1] ", "\nTotal: 9\n"},
        {4, 4, 0, 4, "[1] ", "\nTotal: 4\n"},
        {2, 2, 0, 50, "[1] ", "\nTotal: 2\n"},
        {1, 100, 7, 3, "[8] ", "\nShowing 8\u20138 of 100 (page 3/34)\n"},
    };
    for (const auto& c : cases) {
        const auto p = list(entries(c.count), c.total, c.offset, c.limit);
        EXPECT_EQ(p.out.substr(0, std::string(c.firstEntry).size()), c.firstEntry);
        EXPECT_EQ(p.err, c.footer) << c.total << "/" << c.offset << "/" << c.limit;
    }
    // Every entry after the first is preceded by a blank line, so the second of two at offset 10
    // shows as [12] with its input name name-1.
    const auto p = list(entries(2), 12, 10, 5);
    EXPECT_NE(p.out.find("\n\n[12] name-1\n"), std::string::npos) << p.out;
}

TEST(PrintSecretList, EmptyListPrintsOnlyTheNotice) {
    for (std::int64_t total : {0, 12}) {
        const auto p = list({}, total, 20, 5);
        EXPECT_EQ(p.out, "No secrets found.\n");
        EXPECT_EQ(p.err, "");
    }
}

TEST(PrintSecretList, TagsFieldsAndProviderLines) {
    auto s = summary("x");
    s.Provider = "";
    s.Fields = std::vector<SecretField>{};
    // The Provider line is printed even when empty. A Tags line appears only for at least one tag,
    // never for unset or empty tags.
    EXPECT_EQ(list({s}, 1, 0, 0).out, "[1] name-x\n    Provider: \n    ID:       id-x\n");
    s.Tags = std::vector<std::string>{};
    EXPECT_EQ(list({s}, 1, 0, 0).out, "[1] name-x\n    Provider: \n    ID:       id-x\n");
    s.Tags = std::vector<std::string>{"only"};
    EXPECT_EQ(list({s}, 1, 0, 0).out, "[1] name-x\n    Provider: \n    ID:       id-x\n    Tags:     only\n");
}

TEST(PrintSecretDetail, FieldDisplayValues) {
    struct Case {
        SecretField field;
        std::string shown;
    };
    // A non-empty value wins over blob and preview. A blob shows its preview if there is one, else
    // the mask. Without a blob the placeholder shows, even when a preview is set.
    const Case cases[] = {
        {{"k", "L", "t", "plain", "", ""}, "plain"},
        {{"k", "L", "t", "plain", "blob", "pre"}, "plain"},
        {{"k", "L", "t", "", "blob", "sk-...x"}, "sk-...x"},
        {{"k", "L", "t", "", "blob", ""}, kMask},
        {{"k", "L", "t", "", "", "pre"}, kEmDash},
        {{"k", "L", "t", "", "", ""}, kEmDash},
        // Raw output: nothing is escaped.
        {{"k", "L", "t", "a\tb <c>", "", ""}, "a\tb <c>"},
    };
    for (const auto& c : cases) {
        SecretDetail d;
        d.Name = "N";
        d.ID = "i";
        d.Provider = "p";
        d.Fields = std::vector<SecretField>{c.field};
        Writer out;
        PrintSecretDetail(out, d);
        EXPECT_EQ(out.text(), "N\n    Provider: p\n    ID:       i\n    L: " + c.shown + "\n");
    }
}

TEST(PrintSecretDetail, TagsAndNoTrailingLine) {
    SecretDetail d;
    d.Name = "N";
    d.Tags = std::vector<std::string>{"a", "b", "c"};
    Writer out;
    PrintSecretDetail(out, d);
    // Unset provider and ID still get their lines, tags are joined by a comma and a space, and
    // nothing follows the last line.
    EXPECT_EQ(out.text(), "N\n    Provider: \n    ID:       \n    Tags:     a, b, c\n");
}

TEST(PrintBlobValues, FollowsRequestedKeys) {
    const protocol::ValueMap values = std::map<std::string, std::string>{{"a", "1"}, {"b", "x=y\nz"}};
    struct Case {
        std::vector<std::string> keys;
        std::string out;
    };
    // Each requested key prints as key=value in request order. A repeated key prints again, an
    // unknown key is skipped, and a newline inside a value is written as is.
    const Case cases[] = {
        {{"b", "a"}, "b=x=y\nz\na=1\n"},
        {{"a", "missing", "a"}, "a=1\na=1\n"},
        {{"missing"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        Writer out;
        PrintBlobValues(out, values, c.keys);
        EXPECT_EQ(out.text(), c.out);
    }
    Writer none;
    PrintBlobValues(none, std::nullopt, {"a"});
    EXPECT_EQ(none.text(), "");
}

TEST(PrintErrors, ErrorLines) {
    Writer err;
    PrintError(err, base::Error("connect: refused"));
    PrintProtocolError(err, "not_found", "no secret named \"x\"");
    EXPECT_EQ(err.text(), "Error: connect: refused\nError [not_found]: no secret named \"x\"\n");
}

TEST(PrintJSON, IndentedWithOneTrailingNewline) {
    protocol::GetSecretResultMessage r;
    r.Type = "get_secret_result";
    r.Status = "ok";
    r.Secret.emplace();
    r.Secret->Name = "<b>bold</b>";
    Writer out;
    ASSERT_TRUE(PrintJSON(out, r).ok());
    EXPECT_EQ(out.text(), R"({
  "type": "get_secret_result",
  "request_id": "",
  "status": "ok",
  "secret": {
    "id": "",
    "name": "\u003cb\u003ebold\u003c/b\u003e",
    "provider": "",
    "tags": null,
    "fields": null,
    "created_at": 0,
    "updated_at": 0
  }
}
)");

    Writer blobs;
    ASSERT_TRUE(PrintJSON(blobs, std::map<std::string, std::string>{{"zeta", "z"}, {"alpha", "a"}}).ok());
    EXPECT_EQ(blobs.text(), "{\n  \"alpha\": \"a\",\n  \"zeta\": \"z\"\n}\n");
}

TEST(PrintJSON, ReportsFailedWrite) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The Writer's scope ends before its descriptor is closed.
        Writer out(fd);
        auto s = PrintJSON(out, protocol::TypeOnly{"x"});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), "write: No space left on device");
    }
    ::close(fd);
}
