/*
 * Checks that resolve turns parsed secret references into values through a SecretClient. For a
 * reference by name it first asks the vault for the secret's details (step 1), then sends one
 * values request per secret; a reference by ID may go straight to the values request. FakeClient
 * stands in for the vault. It records each GetSecret and GetSecretBlobs call as a "get …" or
 * "blobs …" line with its reason, so each test can compare the values and the exact order of
 * requests. vaultDetails feeds step 1, and a table inside GetSecretBlobs feeds values;
 * refuseBlobsOf and failAll inject failures. Further tests cover KnownSecret reuse, lookUp and the
 * reason texts that Purpose builds.
 */
#include "refs/resolve.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using protocol::GetSecretBlobsResultMessage;
using protocol::GetSecretResultMessage;
using protocol::SecretDetail;
using protocol::SecretField;

// Builds a non-sensitive "text" field whose value sits in the detail itself, with no blob name;
// the fake values table has no entry for such fields, so results like "admin" can only come from
// here.
SecretField plain(std::string key, std::string label, std::string value) {
    return {std::move(key), std::move(label), "text", std::move(value), "", ""};
}
// Builds a "password" field with an empty inline value and the blob name "blob-<key>"; key is
// copied, not moved, because it is read twice in the braces.
SecretField sensitive(std::string key, std::string label) {
    return {key, std::move(label), "password", "", "blob-" + key, ""};
}

// Step 1 of each secret, by ID.
std::map<std::string, SecretDetail> vaultDetails() {
    // Rebuilt on every call, so each test and each fake GetSecret works on a fresh copy.
    std::map<std::string, SecretDetail> out;
    auto add = [&](std::string id, std::string name, std::vector<SecretField> fields) {
        SecretDetail d;
        d.ID = id;
        d.Name = std::move(name);
        d.Fields = std::move(fields);
        out[id] = std::move(d);
    };
    // The "empty" field shows that a plain field with an empty value resolves to "" rather than
    // failing.
    add("id-db", "Prod DB",
        {plain("user", "User", "admin"), sensitive("password", "Password"), plain("empty", "Empty", "")});
    // The plain field "url" has the label "key", the same text as the sensitive field's key, so
    // key-versus-label precedence can be tested.
    add("id-api", "API", {sensitive("key", "Bearer token"), sensitive("other", "Other"), plain("url", "key", "u")});
    // "Token" and "token" differ only in case, and "PIN" is the exact label of two fields; both
    // shapes make a reference ambiguous.
    add("id-twins", "Twins", {sensitive("a", "Token"), sensitive("b", "token"), sensitive("c", "PIN"),
                              sensitive("d", "PIN")});
    return out;
}

// A vault that records every request it is given.
class FakeClient final : public protocol::SecretClient {
public:
    // One line per request, in the order sent: "get NAME | reason", "get id:ID | reason" or "blobs
    // ID k1 k2 | reason".
    std::vector<std::string> calls;
    std::string refuseBlobsOf;  // answers this secret's values with an error record
    // Makes GetSecret fail as a transport error; GetSecretBlobs ignores this flag.
    bool failAll = false;

    base::Result<protocol::AddSecretResultMessage> AddSecret(const std::optional<protocol::AddSecretHint>&) override {
        return base::Error("not used");
    }
    base::Status Close() override { return {}; }
    base::Result<GetSecretResultMessage> GetSecret(const protocol::SecretQuery& q, const std::string& reason) override {
        // The call is logged before any failure, so a failed request still counts in calls.
        calls.push_back("get " + (q.ID.empty() ? q.Name : "id:" + q.ID) + " | " + reason);
        if (failAll) return base::Error("connection reset");
        GetSecretResultMessage r;
        r.Status = "ok";
        // A non-empty ID is matched against the map key; otherwise the query matches on the
        // secret's Name.
        for (auto& [id, d] : vaultDetails()) {
            if (q.ID.empty() ? d.Name == q.Name : id == q.ID) r.Secret = d;
        }
        // An unknown secret comes back as an ok Result carrying an error record with the not-found
        // code, not as a failed Result.
        if (!r.Secret) {
            r.Status = protocol::kStatusError;
            r.Error = protocol::ProtocolError{protocol::kCodeNotFound, "secret not found"};
        }
        return r;
    }
    base::Result<GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& id, const protocol::StringList& keys,
                                                             const std::string& reason) override {
        std::string call = "blobs " + id;
        // A null key list is logged and looked up as an empty one.
        for (const auto& k : keys.value_or(std::vector<std::string>{})) call += " " + k;
        calls.push_back(call + " | " + reason);
        GetSecretBlobsResultMessage r;
        r.Status = "ok";
        // A refusal is likewise an error record inside an ok Result.
        if (id == refuseBlobsOf) {
            r.Status = protocol::kStatusError;
            r.Error = protocol::ProtocolError{protocol::kCodeUserDenied, "request denied by user"};
            return r;
        }
        const std::map<std::string, std::map<std::string, std::string>> vault = {
            {"id-db", {{"password", "pg-pass"}}},
            {"id-api", {{"key", "api-key"}, {"other", "o"}}},
            {"id-twins", {{"a", "ta"}, {"b", "tb"}, {"c", "1"}, {"d", "2"}}},
        };
        // For an unknown ID, Values stays unset; for a known one it is set even when no asked key
        // matches, and missing keys are simply absent.
        if (auto s = vault.find(id); s != vault.end()) {
            r.Values.emplace();
            for (const auto& k : keys.value_or(std::vector<std::string>{})) {
                if (auto v = s->second.find(k); v != s->second.end()) (*r.Values)[k] = v->second;
            }
        }
        return r;
    }
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts&) override {
        return base::Error("not used");
    }
};

// Every text must parse, since each result is dereferenced.
std::vector<Reference> parseAll(const std::vector<std::string>& texts) {
    std::vector<Reference> out;
    for (const auto& t : texts) out.push_back(*parseReference(t));
    return out;
}

// "value" or "value*" for a sensitive one.
std::vector<std::string> texts(const Resolution& r) {
    std::vector<std::string> out;
    // values and sensitive are read as parallel vectors indexed alike.
    for (std::size_t i = 0; i < r.values.size(); ++i) out.push_back(std::string(r.values[i].view()) + (r.sensitive[i] ? "*" : ""));
    return out;
}

TEST(Resolve, EachSecretOnceInOrderOfFirstMention) {
    FakeClient c;
    // Six references but only two secrets: "Prod%20DB" and "Prod DB" name the same secret, and
    // repeats are answered from the same requests.
    const auto refs = parseAll({"vestrane://id:id-api/key", "vestrane://Prod%20DB/password", "vestrane://Prod DB/user",
                                "vestrane://id:id-api/key", "vestrane://Prod DB/password", "vestrane://Prod DB/empty"});
    Purpose p;
    p.kind = Purpose::Kind::Run;
    p.program = "psql";
    auto r = resolve(c, refs, p);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(r->refused);
    // One value per reference, in input order, repeats included; the empty plain field yields "".
    EXPECT_EQ(texts(*r), (std::vector<std::string>{"api-key*", "pg-pass*", "admin", "api-key*", "pg-pass*", ""}));
    // The secret named first (id-api) is asked first. By ID with a field key, no step 1 is sent;
    // by name, step 1 comes first. Keys are listed in order of first mention, and the reason joins
    // them with commas and "and".
    EXPECT_EQ(c.calls, (std::vector<std::string>{
                           "blobs id-api key | Run \"psql\" with \"key\" of secret ID \"id-api\"",
                           "get Prod DB | Look up \"Prod DB\" to run \"psql\"",
                           "blobs id-db password user empty | Run \"psql\" with \"password\", \"user\" and \"empty\" of "
                           "\"Prod DB\"",
                       }));
}

TEST(Resolve, FieldsNamedByTheirLabels) {
    // Each case: the references, then the values and the requests it takes.
    struct Case {
        std::vector<std::string> refs;
        std::vector<std::string> values;
        std::vector<std::string> calls;
    };
    // Reasons are cut off below, so only the shape of each request is compared.
    const std::vector<Case> cases = {
        // A key comes first, then an exact label, then a label in another case.
        {{"vestrane://API/key"}, {"api-key*"}, {"get API", "blobs id-api key"}},
        {{"vestrane://API/Bearer token"}, {"api-key*"}, {"get API", "blobs id-api key"}},
        {{"vestrane://API/bearer TOKEN", "vestrane://API/OTHER"}, {"api-key*", "o*"},
         {"get API", "blobs id-api key other"}},
        // Key and label of the same field: asked for once.
        {{"vestrane://Prod DB/Password", "vestrane://Prod DB/password"}, {"pg-pass*", "pg-pass*"},
         {"get Prod DB", "blobs id-db password"}},
        {{"vestrane://Prod DB/USER"}, {"admin"}, {"get Prod DB", "blobs id-db user"}},
        // Exact labels are told apart; only case makes "TOKEN" ambiguous (below).
        {{"vestrane://Twins/token"}, {"tb*"}, {"get Twins", "blobs id-twins b"}},
        // By ID, a name that is no key costs step 1 by ID; then only the
        // sensitive key it turns out to be is asked for.
        {{"vestrane://id:id-api/Bearer token"}, {"api-key*"},
         {"blobs id-api Bearer token", "get id:id-api", "blobs id-api key"}},
        {{"vestrane://id:id-db/user", "vestrane://id:id-db/password"}, {"admin", "pg-pass*"},
         {"blobs id-db user password", "get id:id-db"}},
    };
    // Each case gets a fresh FakeClient, so calls holds that case's requests only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refs.front());
        FakeClient client;
        auto r = resolve(client, parseAll(c.refs), Purpose{});
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(texts(*r), c.values);
        // Drops " | reason" from each logged call.
        for (auto& call : client.calls) call.erase(call.find(" | "));
        EXPECT_EQ(client.calls, c.calls);
    }
}

// Tests that the first failure stops resolve. wantCalls counts every request sent, the failed one
// included. For example, in "values refused" the sequence is get Prod DB, then blobs id-db
// refused, and id-api is never asked.
TEST(Resolve, TheFirstFailureEndsItWithoutValues) {
    struct Case {
        const char* name;
        std::vector<std::string> refs;
        std::string refuseBlobsOf;
        bool failAll;
        std::string wantError;    // a failure of the exchange or a missing field
        std::string wantRefused;  // the code of an error record
        std::size_t wantCalls;
    };
    // For the missing-by-ID case, the first request asks for "nope" as a key, gets no value and
    // then costs one step 1 by ID for the field list. If step 1 also finds nothing (id-gone), the
    // message lists no fields.
    const std::vector<Case> cases = {
        {"missing field, with the fields the secret has",
         {"vestrane://Prod DB/nope", "vestrane://id:id-api/key"}, "", false,
         "field \"nope\" not found in secret \"Prod DB\"; its fields: user (User), password (Password), empty (Empty)",
         "", 2},
        {"missing field by ID: step 1 by ID for the list, no second values request", {"vestrane://id:id-api/nope"}, "",
         false,
         "field \"nope\" not found in secret \"id:id-api\"; its fields: key (Bearer token), other (Other), url (key)",
         "", 2},
        {"missing by ID, and step 1 by ID finds nothing", {"vestrane://id:id-gone/k"}, "", false,
         "field \"k\" not found in secret \"id:id-gone\"", "", 2},
        {"a label that several fields have in some case", {"vestrane://Twins/TOKEN"}, "", false,
         "several fields of secret \"Twins\" have the label \"TOKEN\"; its fields: a (Token), b (token), c (PIN), "
         "d (PIN)",
         "", 1},
        {"a label that several fields have exactly", {"vestrane://Twins/PIN"}, "", false,
         "several fields of secret \"Twins\" have the label \"PIN\"; its fields: a (Token), b (token), c (PIN), d (PIN)",
         "", 1},
        {"unknown secret", {"vestrane://Nope/k", "vestrane://Prod DB/user"}, "", false, "", "not_found", 1},
        {"values refused", {"vestrane://Prod DB/user", "vestrane://id:id-api/key"}, "id-db", false, "", "user_denied",
         2},
        {"transport failure", {"vestrane://Prod DB/user"}, "", true, "connection reset", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClient client;
        client.refuseBlobsOf = c.refuseBlobsOf;
        client.failAll = c.failAll;
        auto r = resolve(client, parseAll(c.refs), Purpose{});
        EXPECT_EQ(client.calls.size(), c.wantCalls);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.wantError);
            // Every case with error text except the transport failure carries kNotFound, the
            // ambiguous-label cases included.
            EXPECT_EQ(r.error().is(kNotFound), c.wantError != "connection reset");
            continue;
        }
        ASSERT_TRUE(r.ok());
        // A not-found secret or a denial is reported as refused with its code on an ok Result, and
        // no values are returned.
        ASSERT_TRUE(r->refused);
        EXPECT_EQ(r->refused->Code, c.wantRefused);
        EXPECT_TRUE(r->values.empty());
    }
}

// Tests that KnownSecret entries supply step 1. A reference matches a known secret by name ("Prod
// DB") or by ID ("id:id-api"), so only values requests go out. "Other" resolves through its label
// to key "other".
TEST(Resolve, AKnownSecretIsNotLookedUpAgain) {
    FakeClient c;
    std::vector<KnownSecret> known(2);
    known[0].secret = *parseSecretReference("vestrane://Prod DB");
    known[0].detail = vaultDetails()["id-db"];
    known[1].secret = *parseSecretReference("vestrane://id:id-api");
    known[1].detail = vaultDetails()["id-api"];
    Purpose p;
    p.kind = Purpose::Kind::Run;
    p.program = "psql";
    auto r = resolve(c, parseAll({"vestrane://Prod DB/user", "vestrane://Prod DB/password", "vestrane://id:id-api/url",
                                  "vestrane://id:id-api/Other"}),
                     p, known);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(texts(*r), (std::vector<std::string>{"admin", "pg-pass*", "u", "o*"}));
    EXPECT_EQ(c.calls, (std::vector<std::string>{
                           "blobs id-db user password | Run \"psql\" with \"user\" and \"password\" of \"Prod DB\"",
                           "blobs id-api url other | Run \"psql\" with \"url\" and \"other\" of secret ID \"id-api\"",
                       }));
}

// Tests that lookUp sends only the GetSecret request, and that an unknown secret comes back as
// refused with code "not_found" on an ok Result.
TEST(Resolve, LookUpAsksForStep1Only) {
    Purpose p;
    p.kind = Purpose::Kind::Fields;
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"vestrane://Prod DB", "get Prod DB | List the fields of \"Prod DB\"", "id-db"},
        {"vestrane://id:id-api", "get id:id-api | List the fields of secret ID \"id-api\"", "id-api"},
    };
    for (const auto& [text, call, id] : cases) {
        FakeClient c;
        auto r = lookUp(c, *parseSecretReference(text), p);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r->secret);
        EXPECT_EQ(r->secret->ID, id);
        EXPECT_EQ(c.calls, std::vector<std::string>{call});
    }
    FakeClient c;
    auto r = lookUp(c, *parseSecretReference("vestrane://Nope"), p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->refused->Code, "not_found");
}

// Tests how Purpose words its two reasons. A default Purpose reads; Fill names the template only
// when document is set; a given reason replaces both texts verbatim.
TEST(Resolve, Reasons) {
    const auto byName = *parseReference("vestrane://Prod DB/password");
    // A control byte in the ID appears escaped inside the quoted reason text.
    const auto byID = *parseReference("vestrane://id:x\x1b/key");
    struct Case {
        Purpose purpose;
        std::string lookup;
        std::string values;
    };
    Purpose read;
    Purpose fillStdin;
    fillStdin.kind = Purpose::Kind::Fill;
    Purpose fillFile = fillStdin;
    fillFile.document = "app.env.tmpl";
    Purpose given = fillFile;
    given.reason = "Deploy release 42";
    const std::vector<Case> cases = {
        {read, "Look up \"Prod DB\" to read \"password\"", "Read \"key\" of secret ID \"x\\x1b\""},
        {fillStdin, "Look up \"Prod DB\" to fill a template", "Fill a template with \"key\" of secret ID \"x\\x1b\""},
        {fillFile, "Look up \"Prod DB\" to fill template \"app.env.tmpl\"",
         "Fill template \"app.env.tmpl\" with \"key\" of secret ID \"x\\x1b\""},
        {given, "Deploy release 42", "Deploy release 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.purpose.lookupReason(byName), c.lookup);
        EXPECT_EQ(c.purpose.valuesReason(byID, {"key"}), c.values);
    }
}

}  // namespace
}  // namespace vestrane::refs
