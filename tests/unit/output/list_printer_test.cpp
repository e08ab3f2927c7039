#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/formatter.h"
#include "output/list_printer.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::output;

namespace {

std::unique_ptr<protocol::FramePayload> payloadOf(const std::string& text) {
    auto p = std::make_unique<protocol::FramePayload>(text.size());
    std::memcpy(p->data(), text.data(), text.size());
    return p;
}

std::unique_ptr<ListPrinter> printerOf(const std::string& text) {
    auto payload = payloadOf(text);
    return ListPrinter::take(payload);
}

struct Printed {
    std::string out;
    std::string err;
};

// What --json and the table print from the records of `text`.
std::string jsonViaRecords(const std::string& text) {
    auto r = protocol::decode<protocol::ListSecretsResultMessage>(text);
    EXPECT_TRUE(r.ok()) << text;
    Writer out;
    if (r.ok()) (void)PrintJSON(out, *r);
    return out.text();
}

Printed tableViaRecords(const std::string& text, std::int64_t offset, std::int64_t limit) {
    auto r = protocol::decode<protocol::ListSecretsResultMessage>(text);
    EXPECT_TRUE(r.ok()) << text;
    Writer out;
    Writer err;
    if (r.ok()) {
        PrintSecretList(out, err, r->Secrets.value_or(std::vector<protocol::SecretSummary>{}), r->Total, offset,
                        limit);
    }
    return {out.text(), err.text()};
}

// Megabytes of output: where the two part, not the whole of both.
void expectSame(const std::string& got, const std::string& want, const std::string& what) {
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << what << ": differs at byte " << (diff.first - got.begin()) << " of " << got.size()
                             << ": " << got.substr(static_cast<std::size_t>(diff.first - got.begin()), 80);
}

// Prints `text` both ways from printers of its own, and compares with the
// records.
void expectPrintsAsRecords(const std::string& text) {
    auto json = printerOf(text);
    ASSERT_TRUE(json) << text;
    Writer out;
    ASSERT_TRUE(json->printJSON(out).ok());
    expectSame(out.text(), jsonViaRecords(text), text.substr(0, 200));
    for (const auto& [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {4, 3}}) {
        auto table = printerOf(text);
        ASSERT_TRUE(table) << text;
        Writer tout;
        Writer terr;
        table->printTable(tout, terr, offset, limit);
        const Printed want = tableViaRecords(text, offset, limit);
        expectSame(tout.text(), want.out, text.substr(0, 200));
        EXPECT_EQ(terr.text(), want.err) << text;
    }
}

const std::string kSecret =
    R"({"id":"id-1","name":"Secret \"1\" \u003cprod\u003e","provider":"aws","tags":["dev","caf\u00e9"],)"
    R"("fields":[{"key":"user","label":"User","type":"text","value":"root"},)"
    R"({"key":"pw","label":"Pass\\word","type":"password","blob_id":"b-1","preview":"ab…yz"}],)"
    R"("created_at":1700000000,"updated_at":1700000001})";

std::string result(const std::string& members) {
    return R"({"type":"list_secrets_result","request_id":"r1","status":"ok",)" + members + "}";
}

std::string secrets(int n, const std::string& secret = kSecret) {
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? "," : "") + secret;
    return list;
}

}  // namespace

// Plain answers are taken, and print exactly what their records print, as
// JSON and as the table, paging included.
TEST(ListPrinter, PrintsWhatTheRecordsPrint) {
    const std::string cases[] = {
        result(R"("secrets":[)" + kSecret + "," + kSecret + R"(],"total":2)"),
        result(R"("secrets":[],"total":0)"),                 // an empty list is left out
        result(R"("secrets":null,"total":0,"error":null)"),  // so is none
        result(R"("total":5)"),                              // and a missing one
        result(R"("secrets":[{"id":"a","tags":null,"fields":null,"name":null}])"),  // nulls leave fields empty
        result(R"("secrets":[{"id":"a","tags":[],"fields":[]}],"total":-1)"),
        result(R"("secrets":[{"id":"a","fields":[{"key":"k","value":"","blob_id":"","preview":""}]}])"),
        " \n" + result(R"("secrets":[{"id":"\ud83d\ude00\u2028\u0001"}],"total":9223372036854775807)") + "\n ",
        // Members in another order: the result's after its list, too.
        R"({"secrets":[{"updated_at":2,"id":"x"}],"total":1,"status":"pending","type":"list_secrets_result"})",
        R"({"secrets":[)" + secrets(3) + R"(],"total":3,"status":"ok","type":"list_secrets_result"})",
        result(R"("secrets":[)" + secrets(5) + R"(]  )" "\n" R"( ,"total":5)"),
        result(R"("secrets":[{"name":")" + std::string(10000, 'n') + R"(\"","id":")" + std::string(70000, 'i') +
               R"("}])"),  // long texts, escaped and not
        result(R"("secrets":[{"id":"a\\ud800\/","name":"\"\\"}])"),  // escapes that are no \u escape
        result(R"("secrets":[{"id":"\uD83D\uDE00\u00E9x"}])"),          // hex digits in capitals
        // What the table shows of outside text, and the values it shows.
        result(R"("secrets":[{"id":"a","name":"Line\nbreak \u001b[31m","provider":"p","tags":["x","y\tz"],)"
               R"("fields":[{"key":"u","label":"User","type":"text","value":"root"},)"
               R"({"key":"pw","label":"Pw","type":"password","blob_id":"b","preview":"ab…yz"},)"
               R"({"key":"t","label":"Token","type":"password","blob_id":"c"},{"key":"e","label":"Empty"}]},)"
               R"({"id":"b","tags":null,"fields":null},{"id":"c","tags":[],"fields":[]}],"total":7)"),
    };
    for (const auto& text : cases) expectPrintsAsRecords(text);
}

// A listing of megabytes, as the list command gets it: a payload of its own
// mapping, given back to the system page by page as it is printed, with
// every secret its own so that a piece out of place shows.
TEST(ListPrinter, LargeListingPrintsWhatTheRecordsPrint) {
    std::string list;
    for (int i = 0; i < 4000; ++i) {
        std::string s = kSecret;
        s.replace(s.find("id-1"), 4, "id-" + std::to_string(i));
        list += (i ? "," : "") + s;
    }
    const std::string text = result(R"("secrets":[)" + list + R"(],"total":4000)");
    ASSERT_GE(text.size(), std::size_t(1) << 20);
    ASSERT_TRUE(payloadOf(text)->large());
    expectPrintsAsRecords(text);
}

// Anything outside the plain form is left to the records, with the payload
// left in place untouched.
TEST(ListPrinter, LeavesTheRestToTheRecords) {
    const std::string cases[] = {
        result(R"("secrets":[{"id":"a","id":"b"}])"),   // a member twice
        result(R"("secrets":[{"ID":"a"}])"),            // a name matched without regard to case
        result(R"("secrets":[{"id":"a","extra":1}])"),  // a member the records pass over
        result(R"("server_version":"x")"),
        result(R"("secrets":[{"id":1}])"),  // the wrong type
        result(R"("secrets":[{"tags":[null]}])"),
        result(R"("secrets":[{"created_at":1.5}])"),
        result(R"("total":9223372036854775808)"),
        result(R"("total":-0)"),
        result(R"("total":-1000000000000000000)"),  // 19 digits and a sign
        result(R"("secrets":[)" + secrets(3) + R"(,{"id":"x","created_at":-0}])"),
        result(R"("secrets":[{"created_at":true}])"),
        result(R"("secrets":[{"id":"a\u00ff)" "\xff" R"("}])"),  // not UTF-8
        result(R"("secrets":{})"),
        result(R"("error":{"code":"denied","message":"no"})"),  // an error record
        result(R"("secrets":[[]])"),
        R"({"type":"list_secrets_pending","request_id":"r1"})",  // not the result
        R"({"request_id":"r1"})",
        result(R"("secrets":[)"),  // syntax errors
        result(R"("total":1)") + " x",
        R"(["list_secrets_result"])",
        "3", R"("list_secrets_result")", "null",  // no container at all
        "",
        R"({"t\u0079pe":"list_secrets_result"})",  // a name with an escape
        result(R"("secrets":[)" + secrets(4) + "],"),            // broken after the list
        result(R"("secrets":[)" + secrets(4) + R"(,{"id":1}])"),  // or at its end
        result(R"("secrets":[{"id":"a",}])"),
        result(R"("secrets":[{"tags":["a",]}])"),
        result(R"("total":01)"),
        result(R"("total":1.)"),
        result(R"("secrets":[{"id":"a)" "\x01" R"("}])"),
        result(R"("secrets":[{"id":"\x"}])"),
        result(R"("secrets":[{"id":"\u12"}])"),
        result(R"("secrets":[{"id":"\ud83d"}])"),  // a lone surrogate
        result(R"("secrets":[{"id":"a"} ]   ]})"),
    };
    for (const auto& text : cases) {
        auto payload = payloadOf(text);
        EXPECT_FALSE(ListPrinter::take(payload)) << text;
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->text(), text);
    }
}
