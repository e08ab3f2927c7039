#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "protocol/json_decode.h"
#include "protocol/list_view.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::protocol;

namespace {

std::unique_ptr<FramePayload> payloadOf(const std::string& text) {
    auto p = std::make_unique<FramePayload>(text.size());
    std::memcpy(p->data(), text.data(), text.size());
    return p;
}

// The indented text of `text` read into the records, as --json prints it.
std::string viaRecords(const std::string& text) {
    auto r = decode<ListSecretsResultMessage>(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? encode(*r, Style::Indented) : "";
}

const std::string kSecret =
    R"({"id":"id-1","name":"Secret \"1\" \u003cprod\u003e","provider":"aws","tags":["dev","caf\u00e9"],)"
    R"("fields":[{"key":"user","label":"User","type":"text","value":"root"},)"
    R"({"key":"pw","label":"Pass\\word","type":"password","blob_id":"b-1","preview":"ab…yz"}],)"
    R"("created_at":1700000000,"updated_at":1700000001})";

std::string result(const std::string& members) {
    return R"({"type":"list_secrets_result","request_id":"r1","status":"ok",)" + members + "}";
}

}  // namespace

// Plain answers are read as views and print exactly what the records print.
TEST(ListResultView, PrintsWhatTheRecordsPrint) {
    const std::string cases[] = {
        result(R"("secrets":[)" + kSecret + "," + kSecret + R"(],"total":2)"),
        result(R"("secrets":[],"total":0)"),                     // an empty list is left out
        result(R"("secrets":null,"total":0,"error":null)"),      // so is none
        result(R"("total":5)"),                                   // and a missing one
        result(R"("secrets":[{"id":"a","tags":null,"fields":null,"name":null}])"),  // nulls leave fields empty
        result(R"("secrets":[{"id":"a","tags":[],"fields":[]}],"total":-1)"),
        result(R"("secrets":[{"id":"a","fields":[{"key":"k","value":"","blob_id":"","preview":""}]}])"),
        " \n" + result(R"("secrets":[{"id":"\ud83d\ude00\u2028\u0001"}],"total":9223372036854775807)") + "\n ",
        R"({"secrets":[{"updated_at":2,"id":"x"}],"total":1,"status":"pending","type":"list_secrets_result"})",
        result(R"("secrets":[{"name":")" + std::string(10000, 'n') + R"(\"","id":")" + std::string(70000, 'i') +
               R"("}])"),  // long texts, escaped and not
    };
    for (const auto& text : cases) {
        ListResultView view(payloadOf(text));
        ASSERT_TRUE(view.read()) << text;
        EXPECT_EQ(encode(view.result(), Style::Indented), viaRecords(text)) << text;
    }
}

// Anything outside the plain form is left to the records, with the payload
// handed back untouched.
TEST(ListResultView, LeavesTheRestToTheRecords) {
    const std::string cases[] = {
        result(R"("secrets":[{"id":"a","id":"b"}])"),           // a member twice
        result(R"("secrets":[{"ID":"a"}])"),                    // a name matched without regard to case
        result(R"("secrets":[{"id":"a","extra":1}])"),          // a member the records pass over
        result(R"("server_version":"x")"),
        result(R"("secrets":[{"id":1}])"),                      // the wrong type
        result(R"("secrets":[{"tags":[null]}])"),
        result(R"("secrets":[{"created_at":1.5}])"),
        result(R"("total":9223372036854775808)"),
        result(R"("secrets":[{"created_at":true}])"),
        result(R"("secrets":[{"id":"a\u00ff)" "\xff" R"("}])"),  // not UTF-8
        result(R"("secrets":{})"),
        result(R"("error":{"code":"denied","message":"no"})"),  // an error record
        result(R"("secrets":[[]])"),
        R"({"type":"list_secrets_pending","request_id":"r1"})",  // not the result
        R"({"request_id":"r1"})",
        result(R"("secrets":[)"),                                 // syntax errors
        result(R"("total":1)") + " x",
        R"(["list_secrets_result"])",
        "3", R"("list_secrets_result")", "null",  // no container at all
        "",
        R"({"t\u0079pe":"list_secrets_result"})",               // a name with an escape
    };
    for (const auto& text : cases) {
        ListResultView view(payloadOf(text));
        EXPECT_FALSE(view.read()) << text;
        auto back = view.takePayload();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->text(), text);
    }
}
