#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "json/decode.h"
#include "protocol/list_view.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::protocol;
using namespace vestrane::json;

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

std::string secrets(int n, const std::string& secret = kSecret) {
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? "," : "") + secret;
    return list;
}

class StringSink final : public JsonSink {
public:
    void put(std::string_view text) override { out.append(text); }
    std::string out;
};

// What writeIndented gives, with the list written in two halves from
// `splitFrom` secrets on.
std::string written(ListResultView& view, std::size_t splitFrom) {
    StringSink sink;
    view.writeIndented(sink, splitFrom);
    return sink.out;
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
        // Lists long enough to be read and written in two halves, with the
        // list's end followed by white space and by members.
        result(R"("secrets":[)" + secrets(5) + R"(]  )" "\n" R"( ,"total":5)"),
        R"({"secrets":[)" + secrets(3) + R"(],"total":3,"status":"ok","type":"list_secrets_result"})",
    };
    for (const auto& text : cases) {
        const std::string want = viaRecords(text);
        // The scanner and the parser each read all of these alike.
        for (const auto reader : {ListResultView::Reader::Scanner, ListResultView::Reader::Parser}) {
            ListResultView view(payloadOf(text));
            ASSERT_TRUE(view.read(ListResultView::kSplitFrom, reader)) << text;
            EXPECT_EQ(encode(view.result(), Style::Indented), want) << text;
            ListResultView split(payloadOf(text));
            ASSERT_TRUE(split.read(0, reader)) << text;
            EXPECT_EQ(encode(split.result(), Style::Indented), want) << text;
            EXPECT_EQ(written(split, 2), want) << text;
        }
    }
}

// What the scanner does not know goes to the parser, which reads it; a
// scanner that gave up halfway leaves nothing of its own behind.
TEST(ListResultView, ScannerLeavesTheUnusualToTheParser) {
    const struct {
        std::string text;
        bool scanned;
    } cases[] = {
        {result(R"("total":-0)"), false},
        {result(R"("total":-1000000000000000000)"), false},  // 19 digits and a sign
        {result(R"("secrets":[)" + secrets(3) + R"(,{"id":"x","created_at":-0}])"), false},  // in a later stretch
        {result(R"("secrets":[{"id":"a\\ud800\/","name":"\"\\"}])"), true},  // escapes that are no \u escape
        {result(R"("secrets":[{"id":"\uD83D\uDE00\u00E9x"}])"), true},          // hex digits in capitals
    };
    for (const auto& c : cases) {
        const std::string want = viaRecords(c.text);
        for (const std::size_t splitFrom : {ListResultView::kSplitFrom, std::size_t(0)}) {
            ListResultView scanner(payloadOf(c.text));
            EXPECT_EQ(scanner.read(splitFrom, ListResultView::Reader::Scanner), c.scanned) << c.text;
            ListResultView view(payloadOf(c.text));
            ASSERT_TRUE(view.read(splitFrom)) << c.text;
            EXPECT_EQ(written(view, 2), want) << c.text;
        }
    }
}

// A listing of megabytes, as the list command gets it: read in two halves,
// written in two halves, its payload given back as it is written.
TEST(ListResultView, LargeListingReadAndWrittenInHalves) {
    std::string secret = kSecret;
    std::string list;
    for (int i = 0; i < 4000; ++i) {
        // Every secret its own, so that a piece out of place shows.
        std::string s = secret;
        s.replace(s.find("id-1"), 4, "id-" + std::to_string(i));
        list += (i ? "," : "") + s;
    }
    const std::string text = result(R"("secrets":[)" + list + R"(],"total":4000)");
    ASSERT_GE(text.size(), std::size_t(1) << 20);  // a payload of its own mapping, given back page by page
    const std::string want = viaRecords(text);
    ListResultView view(payloadOf(text));
    ASSERT_TRUE(view.read());
    // Written from the stretches as they were read, not from one list.
    const std::string got = written(view, ListResultView::kSplitWriteFrom);
    EXPECT_EQ(view.result().Secrets->size(), 4000u);
    // Megabytes: where they part, not the whole of both.
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << "differs at byte " << (diff.first - got.begin()) << " of " << got.size() << ": "
                             << got.substr(diff.first - got.begin(), 80);
}

// A sink that fails stops both threads: the error comes back, nothing waits.
TEST(ListResultView, FailingSinkStopsTheWriting) {
    class Failing final : public JsonSink {
    public:
        void put(std::string_view) override { throw std::runtime_error("disk full"); }
    };
    const std::string text = result(R"("secrets":[)" + secrets(3000) + "]");
    ListResultView view(payloadOf(text));
    ASSERT_TRUE(view.read());
    Failing sink;
    EXPECT_THROW(view.writeIndented(sink), std::runtime_error);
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
        // Where the second half would start, a field, not a secret.
        result(R"("secrets":[)" + secrets(2) + R"(,{"id":"a","fields":[{"key":"k"},{"id":"x"}]}])"),
        result(R"("secrets":[)" + secrets(4) + "],"),            // broken after the list
        result(R"("secrets":[)" + secrets(4) + R"(,{"id":1}])"),  // or in its second half
        result(R"("secrets":[{"id":"a",}])"),                     // more syntax errors
        result(R"("secrets":[{"tags":["a",]}])"),
        result(R"("total":01)"),
        result(R"("total":1.)"),
        result(R"("secrets":[{"id":"a)" "\x01" R"("}])"),
        result(R"("secrets":[{"id":"\x"}])"),
        result(R"("secrets":[{"id":"\u12"}])"),
        result(R"("secrets":[{"id":"\ud83d"}])"),                  // a lone surrogate
        result(R"("secrets":[{"id":"a"} ]   ]})"),
    };
    for (const auto& text : cases) {
        for (const std::size_t splitFrom : {ListResultView::kSplitFrom, std::size_t(0)}) {
            for (const auto reader : {ListResultView::Reader::Any, ListResultView::Reader::Scanner,
                                      ListResultView::Reader::Parser}) {
                ListResultView view(payloadOf(text));
                EXPECT_FALSE(view.read(splitFrom, reader)) << text;
                auto back = view.takePayload();
                ASSERT_TRUE(back);
                EXPECT_EQ(back->text(), text);
            }
        }
    }
}
