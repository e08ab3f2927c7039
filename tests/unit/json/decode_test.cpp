#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::json;
using namespace vestrane::protocol;

namespace {

// The outcome as text: the error, or the record written back.
template <class T>
std::string outcome(const base::Result<T>& r) {
    return r.ok() ? encode(*r) : "error: " + r.error().text();
}

}  // namespace

// Texts where the order of the members is not the tree's: a name given twice
// keeps its first place and its last value, and errors follow that order.
TEST(JsonDecode, RepeatedNamesReadAsTheTreeReadsThem) {
    const char* cases[] = {
        R"({"status":"a","status":"b"})",
        R"({"status":"a","Status":"b","status":"c"})",    // "status" then "Status": b
        R"({"Status":"a","status":"b","Status":null})",   // null keeps the earlier member's value
        R"({"status":"a","status":null})",                // the only value left is null
        R"({"total":"x","total":3})",                     // the bad value is replaced
        R"({"total":3,"total":"x"})",
        R"({"status":1,"total":"x","status":"ok"})",      // only the second error remains
        R"({"total":"x","status":1,"total":4})",
        R"({"secrets":[{"id":"a"}],"SECRETS":null,"secrets":[{"id":"b"},{"id":"c"}]})",
        R"({"secrets":[{"id":"a","id":"b","ID":"c","id":"d"}]})",
        R"({"error":{"code":"a"},"ERROR":{"message":"m"},"error":{"code":"c"}})",
        R"({"error":{"code":"a"},"ERROR":{"message":"m"},"ERROR":{"code":"d"}})",
        R"({"error":{"code":1},"error":null})",
        R"({"secrets":[{"tags":[1]}],"secrets":null})",
        R"({"secrets":[{"tags":[1]}],"secrets":5})",
        "{\"\xc5\xbftatus\":\"a\",\"status\":\"b\",\"\xc5\xbftatus\":\"c\"}",
        R"({"status":"a","status":"b"} x)",               // the syntax error wins
    };
    for (const char* text : cases) {
        EXPECT_EQ(outcome(decode<ListSecretsResultMessage>(text)),
                  outcome(decodeViaTree<ListSecretsResultMessage>(text)))
            << text;
    }
    // A field rebuilt after a repeated name starts from the record's own
    // defaults, not from empty values.
    const char* handshakes[] = {
        R"({"type":"x","type":null})",
        R"({"version":"2","Version":"3","version":null,"caller":{"pid":1},"caller":{"name":"n"}})",
        R"({"agent":{"id":"a"},"agent":{"secret":"s"},"AGENT":{"name":"n"}})",
    };
    for (const char* text : handshakes) {
        EXPECT_EQ(outcome(decode<HandshakeMessage>(text)), outcome(decodeViaTree<HandshakeMessage>(text))) << text;
    }
    EXPECT_EQ(decode<HandshakeMessage>(R"({"type":"x","type":null})")->Type, "handshake");
}

TEST(JsonDecode, TwoRecordsFromOneText) {
    struct Case {
        const char* text;
        const char* type;  // the type record's outcome
        const char* result;
    };
    const Case cases[] = {
        {R"({"type":"list_secrets_result","total":2})", R"({"type":"list_secrets_result"})",
         R"({"type":"list_secrets_result","request_id":"","status":"","total":2})"},
        // Each record has its own errors.
        {R"({"type":"list_secrets_pending","total":"soon"})", R"({"type":"list_secrets_pending"})",
         "error: cannot unmarshal string into field total of type integer"},
        {R"({"type":7,"total":1})", "error: cannot unmarshal number into field type of type string",
         "error: cannot unmarshal number into field type of type string"},
        // A syntax error is both records' outcome.
        {R"({"type":"list_secrets_result",})", "error: syntax error", "error: syntax error"},
    };
    for (const auto& c : cases) {
        TypeOnly head;
        ListSecretsResultMessage result;
        JsonDecoder decoder;
        const std::size_t h = decoder.fill(head);
        const std::size_t r = decoder.fill(result);
        decoder.read(c.text);
        auto show = [](const base::Status& s, const auto& record) {
            return s.ok() ? encode(record) : "error: " + s.error().text();
        };
        EXPECT_EQ(show(decoder.status(h), head), c.type) << c.text;
        EXPECT_EQ(show(decoder.status(r), result), c.result) << c.text;
    }
}

TEST(JsonDecode, TellsHowFarTheParserHasRead) {
    ListSecretsResultMessage big;
    big.Secrets.emplace();
    for (int i = 0; i < 40000; ++i) big.Secrets->push_back(SecretSummary{"id-" + std::to_string(i), "n", "p", {}, {}, i, i});
    const std::string text = encode(big);
    ASSERT_GT(text.size(), 3u << 20);

    std::vector<const char*> points;
    ListSecretsResultMessage out;
    JsonDecoder decoder;
    decoder.fill(out);
    decoder.read(text, [&](const char* p) { points.push_back(p); });
    ASSERT_TRUE(decoder.status().ok()) << decoder.status().error().text();
    EXPECT_EQ(encode(out), text);
    // Every few megabytes, always forward, always inside the text.
    ASSERT_GE(points.size(), 3u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_GE(points[i], text.data() + (i + 1) * (1 << 20));
        EXPECT_LT(points[i], text.data() + text.size());
    }
}
