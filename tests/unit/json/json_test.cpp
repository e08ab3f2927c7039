/*
 * Tests the JSON layer in both directions. JsonWriter and encode are checked for string escaping,
 * also at every offset within eight-byte words, for streaming through a JsonSink, and for which
 * members of each protocol record are written or omitted and in what order. decode is checked for
 * case-folded names, null and missing members, UTF-8 replacement, type errors, strict 64-bit
 * integers and repeated names. parseJson and parseFirstJson are checked for trailing text and
 * nesting depth. decodeOk and decodeErr flag an unexpected outcome and return an empty value so a
 * case loop keeps going.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/messages.h"

using namespace vestrane::json;
using namespace vestrane::protocol;

namespace {

// A string written through the encoder, without the surrounding quotes.
std::string escaped(std::string_view s) {
    JsonWriter w;
    w.string(s);
    const std::string out = w.take();
    return out.substr(1, out.size() - 2);
}

template <class T>
T decodeOk(std::string_view text) {
    auto r = decode<T>(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << r.error().text();
    // On failure a default T is returned, so the caller's comparisons still run and report against
    // empty fields.
    return r.ok() ? std::move(r).value() : T{};
}

template <class T>
std::string decodeErr(std::string_view text) {
    auto r = decode<T>(text);
    EXPECT_FALSE(r.ok()) << text;
    // An unexpected success yields an empty string, which no expected message matches.
    return r.ok() ? std::string() : r.error().text();
}

struct EscapeCase {
    std::string in;
    std::string out;
};

const std::vector<EscapeCase>& escapeCases() {
    static const std::vector<EscapeCase> cases = {
        {"plain text", "plain text"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\0", 1), "\\u0000"},
        {"\x01\x1a\x1f", "\\u0001\\u001a\\u001f"},
        {"\x7f", "\x7f"},
        {"<b>&", "\\u003cb\\u003e\\u0026"},
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
        {"\u2027\u202a", "\u2027\u202a"},
        {"\xff", "\\ufffd"},
        {"a\xff\xfe" "b", "a\\ufffd\\ufffdb"},
        // A truncated sequence is one replacement per byte.
        {"\xe2\x82", "\\ufffd\\ufffd"},
        {"\xe2\x82" "A", "\\ufffd\\ufffdA"},
        {"\xc0\xaf", "\\ufffd\\ufffd"},          // overlong
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // surrogate
        {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // past U+10FFFF
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD stays as it is
    };
    return cases;
}

// Collects what a JsonWriter hands over, piece by piece.
struct Collect final : JsonSink {
    std::string text;
    int pieces = 0;
    // Each call is one piece; counting them shows the writer handed its text over in more than one
    // part.
    void put(std::string_view t) override {
        text.append(t);
        ++pieces;
    }
};

}  // namespace

TEST(JsonWrite, StringEscapes) {
    for (const auto& c : escapeCases()) EXPECT_EQ(escaped(c.in), c.out) << "input: " << c.in;
}

// Plain text is copied eight bytes at a time: a character that needs a look
// must be found wherever it falls in a word, and at the end of the string.
TEST(JsonWrite, StringEscapesAtEveryOffset) {
    for (const auto& c : escapeCases()) {
        for (std::size_t before = 0; before <= 17; ++before) {
            // Before-lengths 0 to 17 move the case through three eight-byte words, and the tails
            // leave it at the very end, just before a word boundary, or on one; with before 7 the
            // case starts on a word's last byte.
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string head(before, 'a');
                const std::string tail(after, 'z');
                EXPECT_EQ(escaped(head + c.in + tail), head + c.out + tail)
                    << "input: " << c.in << " at " << before << ", " << after << " after";
                // This also compares take() with its quotes, so the check does not rest on
                // escaped() stripping them.
                JsonWriter w;
                w.string(head + c.in + tail);
                EXPECT_EQ(w.take(), "\"" + head + c.out + tail + "\"");
            }
        }
    }
}

// A writer with a sink hands over the same text as one without, in pieces,
// and a long string is cut between characters, never inside one.
TEST(JsonWrite, SinkGetsTheSameText) {
    ListSecretsResultMessage r;
    r.Type = "list_secrets_result";
    r.Secrets.emplace();
    for (int i = 0; i < 3000; ++i) {
        SecretSummary s;
        s.ID = "id-" + std::to_string(i);
        s.Name = "name <" + std::to_string(i) + "> \u00e9";
        s.Tags = std::vector<std::string>{"a", "b"};
        r.Secrets->push_back(std::move(s));
    }
    SecretSummary big;
    // The 4095 x's put the three-byte euro sign across offset 4096 of the name, so a cut at that
    // mark would land inside it.
    big.Name = std::string(4095, 'x') + "\u20ac" + std::string(5000, 'y') + "\n";
    r.Secrets->push_back(big);
    for (const auto style : {Style::Compact, Style::Indented}) {
        Collect sink;
        JsonWriter w(style, &sink);
        encodeValue(w, r);
        // finish() comes before sink.text is read; the pieces must join to exactly what encode
        // produces in the same style.
        w.finish();
        EXPECT_GT(sink.pieces, 1);
        EXPECT_EQ(sink.text, encode(r, style));
    }
}

TEST(Json, Smoke) {
    ProtocolError e{"not_found", "a<b"};
    EXPECT_EQ(encode(e), R"({"code":"not_found","message":"a\u003cb"})");
}

TEST(JsonWrite, MemberOrderAndOmission) {
    SecretSummary s;
    s.ID = "id-1";
    s.Name = "n";
    s.Provider = "p";
    s.Tags = std::vector<std::string>{"a", "b"};
    // SecretField is built positionally as key, label, type, value, blob_id, preview; the expected
    // text shows that an empty value, blob_id or preview is left out.
    s.Fields = std::vector<SecretField>{{"k", "L", "text", "", "blob-1", "sk-..."}, {"u", "User", "text", "me", "", ""}};
    s.CreatedAt = 1;
    s.UpdatedAt = -2;
    EXPECT_EQ(encode(s),
              R"({"id":"id-1","name":"n","provider":"p","tags":["a","b"],"fields":[)"
              R"({"key":"k","label":"L","type":"text","blob_id":"blob-1","preview":"sk-..."},)"
              R"({"key":"u","label":"User","type":"text","value":"me"}],"created_at":1,"updated_at":-2})");

    // Always-written members stay even when empty; omitted ones disappear.
    EXPECT_EQ(encode(SecretSummary{}),
              R"({"id":"","name":"","provider":"","tags":null,"created_at":0,"updated_at":0})");
    // Tags set to an empty list is written as [], while an empty fields list is left out just as
    // an absent one is.
    SecretSummary emptyLists;
    emptyLists.Tags.emplace();
    emptyLists.Fields.emplace();
    EXPECT_EQ(encode(emptyLists),
              R"({"id":"","name":"","provider":"","tags":[],"created_at":0,"updated_at":0})");
    // The detail record writes its field list even when absent.
    EXPECT_EQ(encode(SecretDetail{}),
              R"({"id":"","name":"","provider":"","tags":null,"fields":null,"created_at":0,"updated_at":0})");
    // A false vault_locked is still written.
    EXPECT_EQ(encode(HandshakeAckMessage{}), R"({"type":"","server_version":"","vault_locked":false})");
}

TEST(JsonWrite, RequestRecords) {
    ListSecretsRequest bare;
    bare.RequestID = "r1";
    bare.Reason = "why";
    EXPECT_EQ(encode(bare), R"({"type":"list_secrets","request_id":"r1","reason":"why"})");

    ListSecretsRequest paged = bare;
    // An offset of 0 is left out, but -3 below is written, so omission depends on zero, not on
    // sign.
    paged.Pagination = Pagination{0, 5};
    EXPECT_EQ(encode(paged), R"({"type":"list_secrets","request_id":"r1","reason":"why","pagination":{"limit":5}})");
    paged.Pagination = Pagination{-3, 10};
    EXPECT_EQ(encode(paged),
              R"({"type":"list_secrets","request_id":"r1","reason":"why","pagination":{"offset":-3,"limit":10}})");

    ListSecretsRequest filtered = bare;
    // The filter's empty strings are left out and only tags is written.
    filtered.Filter = ListSecretsFilter{"", std::vector<std::string>{"x"}, ""};
    EXPECT_EQ(encode(filtered), R"({"type":"list_secrets","request_id":"r1","reason":"why","filter":{"tags":["x"]}})");

    GetSecretRequest get;
    get.RequestID = "r2";
    get.Reason = "a < b & c";
    get.Query.ID = "abc";
    EXPECT_EQ(encode(get),
              R"({"type":"get_secret","request_id":"r2","reason":"a \u003c b \u0026 c","query":{"id":"abc"}})");
    // A query with nothing set is still written, as {}.
    get.Query = SecretQuery{};
    EXPECT_EQ(encode(get), R"({"type":"get_secret","request_id":"r2","reason":"a \u003c b \u0026 c","query":{}})");

    GetSecretBlobsRequest blobs;
    blobs.RequestID = "r3";
    // Here reason and secret_id are written empty, and field_keys as null.
    EXPECT_EQ(encode(blobs),
              R"({"type":"get_secret_blobs","request_id":"r3","reason":"","secret_id":"","field_keys":null})");

    HandshakeMessage hs;
    hs.SessionID = "s";
    hs.Caller.PID = 42;
    hs.Caller.Executable = "/bin/x";
    // The type and version members come from the record's defaults, and absent args is written as
    // null.
    EXPECT_EQ(encode(hs), R"({"type":"handshake","version":"1","session_id":"s",)"
                          R"("caller":{"pid":42,"executable":"/bin/x","args":null}})");
    hs.Caller.Args = std::vector<std::string>{};
    hs.Agent = AgentCredential{"a-1", "sec", "", ""};
    // An empty args list is written as [], and the agent's two empty trailing members are left
    // out.
    EXPECT_EQ(encode(hs), R"({"type":"handshake","version":"1","session_id":"s",)"
                          R"("caller":{"pid":42,"executable":"/bin/x","args":[]},"agent":{"id":"a-1","secret":"sec"}})");

    AddSecretRequest add;
    add.RequestID = "r4";
    EXPECT_EQ(encode(add), R"({"type":"add_secret","request_id":"r4"})");
    add.Hint = AddSecretHint{"gh", ""};
    // The hint member is left out while absent, and its empty second member is left out when
    // present.
    EXPECT_EQ(encode(add), R"({"type":"add_secret","request_id":"r4","hint":{"app":"gh"}})");
}

TEST(JsonWrite, MapKeysInByteOrder) {
    std::map<std::string, std::string> m{{"zeta", "1"}, {"alpha", "2"}, {"\xc3\xa9", "3"}, {"Z", "4"}, {"a<", "5"}};
    // Byte order puts Z (0x5A) first, then a< before alpha ('<' is 0x3C, 'l' 0x6C), and the
    // two-byte é, starting at 0xC3, last.
    EXPECT_EQ(encode(m), "{\"Z\":\"4\",\"a\\u003c\":\"5\",\"alpha\":\"2\",\"zeta\":\"1\",\"\xc3\xa9\":\"3\"}");
}

TEST(JsonWrite, IndentedForm) {
    GetSecretResultMessage r;
    r.Type = "get_secret_result";
    r.Status = "ok";
    r.Secret.emplace();
    r.Secret->ID = "i";
    r.Secret->Tags = std::vector<std::string>{};
    r.Secret->Fields = std::vector<SecretField>{{"k", "K", "t", "v", "", ""}};
    // Indented output uses two spaces per level and ": " between name and value.
    EXPECT_EQ(encode(r, Style::Indented), R"({
  "type": "get_secret_result",
  "request_id": "",
  "status": "ok",
  "secret": {
    "id": "i",
    "name": "",
    "provider": "",
    "tags": [],
    "fields": [
      {
        "key": "k",
        "label": "K",
        "type": "t",
        "value": "v"
      }
    ],
    "created_at": 0,
    "updated_at": 0
  }
})");

    GetSecretRequest q;
    EXPECT_EQ(encode(q, Style::Indented), R"({
  "type": "get_secret",
  "request_id": "",
  "reason": "",
  "query": {}
})");
    // Empty containers stay on one line even in the indented style.
    EXPECT_EQ(encode(std::map<std::string, std::string>{}, Style::Indented), "{}");
    EXPECT_EQ(encode(std::vector<std::string>{}, Style::Indented), "[]");
}

TEST(JsonWrite, WriterAtTopLevel) {
    JsonWriter w(Style::Indented);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.integer(1);
    w.boolean(true);
    w.null();
    w.endArray();
    w.key("b");
    w.beginObject();
    w.endObject();
    w.endObject();
    // Used directly, the writer puts each array element and member on its own line, and an empty
    // object stays {}.
    EXPECT_EQ(w.take(), "{\n  \"a\": [\n    1,\n    true,\n    null\n  ],\n  \"b\": {}\n}");
}

TEST(JsonRead, NamesMatchWithoutCase) {
    struct Case {
        const char* text;
        const char* status;
        const char* requestID;
    };
    // Folding covers case only, so requestid, without the underscore, is an unknown name. When two
    // names fold alike, members are applied in the order given and the later one fills the field.
    const Case cases[] = {
        {R"({"status":"x"})", "x", ""},
        {R"({"Status":"x"})", "x", ""},
        {R"({"STATUS":"x","REQUEST_ID":"r"})", "x", "r"},
        {R"({"requestid":"r"})", "", ""},  // the underscore is part of the name
        {"{\"\xc5\xbftatus\":\"x\"}", "x", ""},  // U+017F folds onto s
        {R"({"status":"a","Status":"b"})", "b", ""},  // each member fills the field in turn
        {R"({"Status":"b","status":"a"})", "a", ""},
        {R"({"status":"a","status":"b"})", "b", ""},  // duplicate: the last one counts
        {R"({"status":"x","extra":{"deep":[1,2]},"Type":"t"})", "x", ""},
    };
    for (const auto& c : cases) {
        auto r = decodeOk<ListSecretsResultMessage>(c.text);
        EXPECT_EQ(r.Status, c.status) << c.text;
        EXPECT_EQ(r.RequestID, c.requestID) << c.text;
    }
    auto k = decodeOk<SecretField>("{\"\xe2\x84\xaa" "EY\":\"k\",\"Label\":\"l\"}");  // U+212A folds onto k
    EXPECT_EQ(k.Key, "k");
    EXPECT_EQ(k.Label, "l");
}

TEST(JsonRead, NullAndMissingLeaveEmpty) {
    // Nulls leave each field at its default; a non-null secret object still makes Secret present,
    // with its lists absent.
    auto r = decodeOk<GetSecretResultMessage>(
        R"({"type":null,"status":"ok","secret":{"id":null,"tags":null,"fields":null,"created_at":null},"error":null})");
    EXPECT_EQ(r.Type, "");
    ASSERT_TRUE(r.Secret);
    EXPECT_FALSE(r.Secret->Tags);
    EXPECT_FALSE(r.Secret->Fields);
    EXPECT_EQ(r.Secret->CreatedAt, 0);
    EXPECT_FALSE(r.Error);

    auto h = decodeOk<HandshakeAckMessage>(R"({"vault_locked":null})");
    // A null bool reads as false.
    EXPECT_FALSE(h.VaultLocked);
    EXPECT_TRUE(decodeOk<HandshakeAckMessage>(R"({"vault_locked":true})").VaultLocked);

    auto e = decodeOk<GetSecretResultMessage>(R"({"secret":null})");
    EXPECT_FALSE(e.Secret);
}

TEST(JsonRead, AbsentListVersusEmptyListSurvivesRoundTrip) {
    const std::string withNull =
        R"({"type":"get_secret_result","request_id":"r","status":"ok","secret":{"id":"i","name":"n","provider":"p",)"
        R"("tags":null,"fields":null,"created_at":1,"updated_at":2}})";
    // A null list and an empty list decode differently, so each writes back exactly as read.
    EXPECT_EQ(encode(decodeOk<GetSecretResultMessage>(withNull)), withNull);

    const std::string withEmpty =
        R"({"type":"get_secret_result","request_id":"r","status":"ok","secret":{"id":"i","name":"n","provider":"p",)"
        R"("tags":[],"fields":[],"created_at":1,"updated_at":2}})";
    EXPECT_EQ(encode(decodeOk<GetSecretResultMessage>(withEmpty)), withEmpty);

    // A missing list reads like null.
    auto missing = decodeOk<GetSecretResultMessage>(R"({"secret":{"id":"i"}})");
    EXPECT_EQ(encode(*missing.Secret),
              R"({"id":"i","name":"","provider":"","tags":null,"fields":null,"created_at":0,"updated_at":0})");
}

TEST(JsonRead, ResultRecordsWrittenBack) {
    // No secrets, or an empty array: the member goes, total stays.
    for (const char* text : {R"({"type":"list_secrets_result","request_id":"r","status":"ok","total":0})",
                             R"({"type":"list_secrets_result","request_id":"r","status":"ok","secrets":[],"total":0})",
                             R"({"type":"list_secrets_result","request_id":"r","status":"ok","secrets":null})"}) {
        // For this record an empty or null secrets array is written back like an absent one, and
        // total is written even when 0.
        EXPECT_EQ(encode(decodeOk<ListSecretsResultMessage>(text)),
                  R"({"type":"list_secrets_result","request_id":"r","status":"ok","total":0})")
            << text;
    }

    auto blobs = decodeOk<GetSecretBlobsResultMessage>(
        R"({"type":"get_secret_blobs_result","status":"ok","values":{"zeta":"z","alpha":"a"},"extra":1})");
    // The values map comes back in key order, the unknown extra member is dropped, and the missing
    // request_id is written empty.
    EXPECT_EQ(encode(blobs),
              R"({"type":"get_secret_blobs_result","request_id":"","status":"ok","values":{"alpha":"a","zeta":"z"}})");

    auto err = decodeOk<AddSecretResultMessage>(
        R"({"type":"add_secret_result","status":"error","error":{"code":"user_denied","message":"no"}})");
    // resultError yields the error record only when status is "error" and an error record is
    // present, as the two checks below show.
    ASSERT_TRUE(resultError(err));
    EXPECT_EQ(resultError(err)->Code, "user_denied");
    EXPECT_EQ(encode(err), R"({"type":"add_secret_result","request_id":"","status":"error",)"
                           R"("error":{"code":"user_denied","message":"no"}})");
    // "error" without an error record, or an error record under another status, is no failure.
    EXPECT_FALSE(resultError(decodeOk<AddSecretResultMessage>(R"({"status":"error"})")));
    EXPECT_FALSE(resultError(decodeOk<AddSecretResultMessage>(R"({"status":"ok","error":{"code":"x"}})")));
}

TEST(JsonRead, InvalidUtf8BecomesReplacement) {
    // The byte \xff becomes one replacement, and the cut-short \xe2\x82 becomes two, one per byte.
    auto r = decodeOk<ProtocolError>("{\"code\":\"a\xff" "b\",\"message\":\"\xe2\x82\"}");
    EXPECT_EQ(r.Code, "a\xef\xbf\xbd" "b");
    EXPECT_EQ(r.Message, "\xef\xbf\xbd\xef\xbf\xbd");
    auto m = decodeOk<GetSecretBlobsResultMessage>("{\"values\":{\"k\xff\":\"v\"}}");
    ASSERT_TRUE(m.Values);
    // Map keys are replaced too, so the key reads back as k followed by U+FFFD.
    EXPECT_EQ(m.Values->count("k\xef\xbf\xbd"), 1u);
    EXPECT_EQ(sanitizeUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
}

TEST(JsonRead, WrongTypeFails) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each error names the JSON kind found, the innermost field and the expected kind; a top-level
    // array is reported under the field name value.
    const Case cases[] = {
        {R"({"status":1})", "cannot unmarshal number into field status of type string"},
        {R"({"total":"3"})", "cannot unmarshal string into field total of type integer"},
        {R"({"secrets":"x"})", "cannot unmarshal string into field secrets of type array"},
        {R"({"secrets":[{"tags":[1]}]})", "cannot unmarshal number into field tags of type string"},
        {R"({"secrets":[{"fields":[[]]}]})", "cannot unmarshal array into field fields of type object"},
        {R"({"error":true})", "cannot unmarshal bool into field error of type object"},
        {R"([])", "cannot unmarshal array into field value of type object"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeErr<ListSecretsResultMessage>(c.text), c.error) << c.text;
    EXPECT_EQ(decodeErr<HandshakeAckMessage>(R"({"vault_locked":"yes"})"),
              "cannot unmarshal string into field vault_locked of type bool");
    EXPECT_EQ(decodeErr<GetSecretBlobsResultMessage>(R"({"values":{"a":1}})"),
              "cannot unmarshal number into field values of type string");
    EXPECT_EQ(decodeErr<GetSecretBlobsResultMessage>(R"({"values":["a"]})"),
              "cannot unmarshal array into field values of type object");
}

// A name given twice keeps the place it first had and its last value: what
// decides which of two names that fold alike fills the field last, and
// which error is met first.
TEST(JsonRead, RepeatedNamesKeepFirstPlaceAndLastValue) {
    struct Case {
        const char* text;
        const char* outcome;  // the record written back, or the error
    };
    // In the second case status keeps its first place with value c, and Status, placed after it,
    // writes b last. In the fifth, status ends as "ok" in the first place, so only the total error
    // is left.
    const Case cases[] = {
        {R"({"status":"a","status":"b"})", R"({"type":"","request_id":"","status":"b","total":0})"},
        {R"({"status":"a","Status":"b","status":"c"})", R"({"type":"","request_id":"","status":"b","total":0})"},
        {R"({"total":"x","total":3})", R"({"type":"","request_id":"","status":"","total":3})"},
        {R"({"total":3,"total":"x"})", "cannot unmarshal string into field total of type integer"},
        {R"({"status":1,"total":"x","status":"ok"})", "cannot unmarshal string into field total of type integer"},
        {R"({"status":"a","status":"b"} x)", "extra data"},
    };
    for (const auto& c : cases) {
        const auto r = decode<ListSecretsResultMessage>(c.text);
        EXPECT_EQ(r.ok() ? encode(*r) : r.error().text(), c.outcome) << c.text;
    }
}

TEST(JsonRead, IntegersAreStrict) {
    struct Case {
        const char* total;
        bool ok;
        std::int64_t value;
    };
    // Only plain integer literals within int64 are accepted; one past either end, 1.0 and 1e2 all
    // fail.
    const Case cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"18446744073709551616", false, 0},
        {"-9223372036854775809", false, 0},
        {"1.0", false, 0},
        {"1.5", false, 0},
        {"1e2", false, 0},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"total":)") + c.total + "}";
        auto r = decode<ListSecretsResultMessage>(text);
        EXPECT_EQ(r.ok(), c.ok) << c.total;
        if (r.ok()) {
            EXPECT_EQ(r->Total, c.value) << c.total;
        }
    }
    // An out-of-range value is quoted in the message, while a fractional literal gets "(not an
    // integer value)" instead.
    EXPECT_EQ(decodeErr<ListSecretsResultMessage>(R"({"total":9223372036854775808})"),
              "cannot unmarshal number 9223372036854775808 into field total of type integer");
    EXPECT_EQ(decodeErr<ListSecretsResultMessage>(R"({"total":1.0})"),
              "cannot unmarshal number into field total of type integer (not an integer value)");
}

TEST(JsonParse, WholeTextVersusFirstValue) {
    EXPECT_TRUE(parseJson(" {\"a\":1}\n").ok());
    // parseJson needs the whole text to be one value, with only whitespace around it.
    EXPECT_FALSE(parseJson("{} {}").ok());
    EXPECT_FALSE(parseJson("").ok());
    EXPECT_FALSE(parseJson("{\"a\":").ok());
    EXPECT_FALSE(decode<ProtocolError>("{\"code\":\"x\"} trailing").ok());

    // parseFirstJson stops after the first value and ignores what follows, but still fails on
    // empty or incomplete text.
    auto first = parseFirstJson("{\"a\":1} trailing garbage");
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(first->at("a").as_int64(), 1);
    auto num = parseFirstJson("12");
    ASSERT_TRUE(num.ok());
    EXPECT_EQ(num->as_int64(), 12);
    EXPECT_FALSE(parseFirstJson("").ok());
    EXPECT_FALSE(parseFirstJson("{\"a\"").ok());
}

TEST(JsonParse, NestingDepthLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 10000 is accepted and 10001 refused, by both parsers.
    EXPECT_TRUE(parseJson(nested(10000)).ok());
    EXPECT_FALSE(parseJson(nested(10001)).ok());
    EXPECT_FALSE(parseFirstJson(nested(10001)).ok());
}
