#include "refs/resolve.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vestrane::refs {
namespace {

using protocol::GetSecretBlobsResultMessage;
using protocol::GetSecretResultMessage;

// A vault of two secrets that records every request it is given.
class FakeClient final : public protocol::SecretClient {
public:
    std::vector<std::string> calls;
    std::string refuseBlobsOf;  // answers this secret's values with an error record
    bool failAll = false;

    base::Result<protocol::AddSecretResultMessage> AddSecret(const std::optional<protocol::AddSecretHint>&) override {
        return base::Error("not used");
    }
    base::Status Close() override { return {}; }
    base::Result<GetSecretResultMessage> GetSecret(const protocol::SecretQuery& q, const std::string& reason) override {
        calls.push_back("get " + q.Name + " | " + reason);
        if (failAll) return base::Error("connection reset");
        GetSecretResultMessage r;
        r.Status = "ok";
        if (q.Name == "Prod DB") {
            r.Secret = protocol::SecretDetail{};
            r.Secret->ID = "id-db";
            r.Secret->Fields = std::vector<protocol::SecretField>{
                {"user", "User", "text", "admin", "", ""},
                {"password", "Password", "password", "", "blob-1", ""},
                {"empty", "Empty", "text", "", "", ""},
            };
        } else {
            r.Status = protocol::kStatusError;
            r.Error = protocol::ProtocolError{protocol::kCodeNotFound, "secret \"" + q.Name + "\" not found"};
        }
        return r;
    }
    base::Result<GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& id, const protocol::StringList& keys,
                                                             const std::string& reason) override {
        std::string call = "blobs " + id;
        for (const auto& k : keys.value_or(std::vector<std::string>{})) call += " " + k;
        calls.push_back(call + " | " + reason);
        GetSecretBlobsResultMessage r;
        r.Status = "ok";
        if (id == refuseBlobsOf) {
            r.Status = protocol::kStatusError;
            r.Error = protocol::ProtocolError{protocol::kCodeUserDenied, "request denied by user"};
            return r;
        }
        const std::map<std::string, std::map<std::string, std::string>> vault = {
            {"id-db", {{"password", "pg-pass"}}},
            {"id-api", {{"key", "api-key"}, {"other", "o"}}},
        };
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

std::vector<Reference> parseAll(const std::vector<std::string>& texts) {
    std::vector<Reference> out;
    for (const auto& t : texts) out.push_back(*parseReference(t));
    return out;
}

std::vector<std::string> texts(const Resolution& r) {
    std::vector<std::string> out;
    for (const auto& v : r.values) out.emplace_back(v.view());
    return out;
}

TEST(Resolve, EachSecretOnceInOrderOfFirstMention) {
    FakeClient c;
    const auto refs = parseAll({"vestrane://id:id-api/key", "vestrane://Prod%20DB/password", "vestrane://Prod DB/user",
                                "vestrane://id:id-api/key", "vestrane://Prod DB/password", "vestrane://Prod DB/empty"});
    Purpose p;
    p.kind = Purpose::Kind::Run;
    p.program = "psql";
    auto r = resolve(c, refs, p);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(r->refused);
    EXPECT_EQ(texts(*r), (std::vector<std::string>{"api-key", "pg-pass", "admin", "api-key", "pg-pass", ""}));
    EXPECT_EQ(c.calls, (std::vector<std::string>{
                           "blobs id-api key | Run \"psql\" with \"key\" of secret ID \"id-api\"",
                           "get Prod DB | Look up \"Prod DB\" to run \"psql\"",
                           "blobs id-db password user empty | Run \"psql\" with \"password\", \"user\" and \"empty\" of "
                           "\"Prod DB\"",
                       }));
}

TEST(Resolve, Reasons) {
    const auto byName = *parseReference("vestrane://Prod DB/password");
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
    const std::vector<Case> cases = {
        {"missing field", {"vestrane://Prod DB/nope", "vestrane://id:id-api/key"}, "", false,
         "field \"nope\" not found in secret \"Prod DB\"", "", 2},
        {"missing field by ID; plain fields come only with step 1", {"vestrane://id:id-db/user"}, "", false,
         "field \"user\" not found in secret \"id:id-db\"", "", 1},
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
            EXPECT_EQ(r.error().is(kNotFound), c.wantError.starts_with("field"));
            continue;
        }
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r->refused);
        EXPECT_EQ(r->refused->Code, c.wantRefused);
        EXPECT_TRUE(r->values.empty());
    }
}

}  // namespace
}  // namespace vestrane::refs
