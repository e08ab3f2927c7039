/*
 * Tests an in-memory vault built from a JSON fixture. The vault answers protocol requests with
 * result messages for listing with filters and paging, lookup by ID or name, reading sensitive
 * values as blobs, adding secrets and the locked state. It also rejects bad fixtures with errors.
 * Each test builds the vault with load(), fills request structs and checks the returned messages,
 * often by comparing their JSON encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vault.h"
#include "json/json.h"
#include "protocol/messages.h"

using namespace vestrane;
using namespace vestrane::protocol;

namespace {

// Four secrets. a1 has a plain field and a sensitive one with a preview. a3 has one sensitive
// field, a2 and a4 have no fields, and a4 has no tags.
constexpr const char* kFixture = R"({
  "server_version": "2.0.0",
  "vault_locked": false,
  "secrets": [
    {"id": "a1", "name": "GitHub Token", "provider": "github", "tags": ["dev", "ci"], "created_at": 1, "updated_at": 2,
     "fields": [{"key": "user", "label": "User", "type": "text", "value": "octo"},
                {"key": "token", "label": "Token", "type": "password", "sensitive_value": "ghp_SECRET", "preview": "ghp_*"}]},
    {"id": "a2", "name": "Gitlab Token", "provider": "gitlab", "tags": ["dev"], "created_at": 3, "updated_at": 4},
    {"id": "a3", "name": "Prod DB", "provider": "postgres", "tags": ["prod", "ci"], "created_at": 5, "updated_at": 6,
     "fields": [{"key": "password", "label": "Password", "type": "password", "sensitive_value": "pw"}]},
    {"id": "a4", "name": "Untagged", "provider": "github", "created_at": 7, "updated_at": 8}
  ]
})";

// EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions returning
// void.
mock::Vault load() {
    auto v = mock::Vault::parse(kFixture);
    EXPECT_TRUE(v.ok()) << v.error().text();
    return std::move(v).value();
}

// An absent list and an empty one both give an empty vector, so cases expecting no matches compare
// equal either way.
std::vector<std::string> ids(const ListSecretsResultMessage& r) {
    std::vector<std::string> out;
    if (r.Secrets) {
        for (const auto& s : *r.Secrets) out.push_back(s.ID);
    }
    return out;
}

TEST(MockVault, ListFiltersAndPages) {
    struct Case {
        const char* name;
        std::optional<ListSecretsFilter> filter;
        std::optional<Pagination> page;
        std::vector<std::string> want;
        std::int64_t total;
    };
    // Pagination is offset then limit: {1, 2} skips a1 and returns a2 and a3, while total still
    // counts all 4. Tags must all be present: only a1 has both "dev" and "ci". Search is a
    // case-insensitive substring of the name: "lab tok" is found in "Gitlab Token". The combined
    // filter excludes a4 because it has no "ci" tag. Offset -3 acts as 0, and offset 3 with the
    // largest limit returns just a4.
    const std::vector<Case> cases = {
        {"everything", std::nullopt, std::nullopt, {"a1", "a2", "a3", "a4"}, 4},
        {"provider is exact", ListSecretsFilter{"git", {}, ""}, std::nullopt, {}, 0},
        {"provider", ListSecretsFilter{"github", {}, ""}, std::nullopt, {"a1", "a4"}, 2},
        {"all tags must match", ListSecretsFilter{"", std::vector<std::string>{"dev", "ci"}, ""}, std::nullopt, {"a1"}, 1},
        {"search ignores case", ListSecretsFilter{"", {}, "TOKEN"}, std::nullopt, {"a1", "a2"}, 2},
        {"search is a substring", ListSecretsFilter{"", {}, "lab tok"}, std::nullopt, {"a2"}, 1},
        {"filters combine", ListSecretsFilter{"github", std::vector<std::string>{"ci"}, "git"}, std::nullopt, {"a1"}, 1},
        {"total counts before paging", std::nullopt, Pagination{1, 2}, {"a2", "a3"}, 4},
        {"offset past the end", std::nullopt, Pagination{9, 0}, {}, 4},
        {"negative offset is 0", std::nullopt, Pagination{-3, 1}, {"a1"}, 4},
        {"huge limit", std::nullopt, Pagination{3, INT64_MAX}, {"a4"}, 4},
    };
    const auto vault = load();
    for (const auto& c : cases) {
        ListSecretsRequest req;
        req.RequestID = "r";
        req.Filter = c.filter;
        req.Pagination = c.page;
        const auto r = vault.list(req);
        EXPECT_EQ(ids(r), c.want) << c.name;
        EXPECT_EQ(r.Total, c.total) << c.name;
        EXPECT_EQ(r.Status, "ok") << c.name;
        EXPECT_EQ(r.Type, "list_secrets_result") << c.name;
        EXPECT_EQ(r.RequestID, "r") << c.name;
    }
}

TEST(MockVault, SensitiveValuesOnlyThroughBlobs) {
    auto vault = load();
    ListSecretsRequest lreq;
    lreq.RequestID = "l";
    GetSecretRequest greq;
    greq.RequestID = "g";
    greq.Query.ID = "a1";
    // The listing and the single lookup are both checked for the same hiding of sensitive values.
    const std::string listed = encode(vault.list(lreq));
    const std::string got = encode(vault.get(greq));
    for (const std::string& text : {listed, got}) {
        EXPECT_EQ(text.find("ghp_SECRET"), std::string::npos) << text;
        // In place of the value, a sensitive field carries a blob_id built from the secret ID and
        // field key, plus its preview. Plain fields keep their value.
        EXPECT_NE(text.find(R"({"key":"token","label":"Token","type":"password","blob_id":"blob-a1-token","preview":"ghp_*"})"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(R"({"key":"user","label":"User","type":"text","value":"octo"})"), std::string::npos) << text;
    }

    GetSecretBlobsRequest breq;
    breq.RequestID = "b";
    breq.SecretID = "a1";
    // Plain and unknown keys are left out, not answered with an empty value.
    breq.FieldKeys = std::vector<std::string>{"token", "user", "missing"};
    // Only the sensitive key is answered; "user" is plain and "missing" does not exist.
    EXPECT_EQ(encode(vault.getBlobs(breq)),
              R"({"type":"get_secret_blobs_result","request_id":"b","status":"ok","values":{"token":"ghp_SECRET"}})");
}

TEST(MockVault, GetByIdOrName) {
    const auto vault = load();
    struct Case {
        SecretQuery query;
        std::string wantId;
        std::string wantMessage;
    };
    // Names match exactly, including case. When an ID is given it decides the lookup and appears
    // in the not-found message; otherwise the name does. An empty query is not found either.
    const std::vector<Case> cases = {
        {{"Prod DB", ""}, "a3", ""},
        {{"", "a2"}, "a2", ""},
        {{"Prod DB", "a2"}, "a2", ""},  // the ID wins
        {{"prod db", ""}, "", R"(secret "prod db" not found)"},
        {{"Prod DB", "zz"}, "", R"(secret "zz" not found)"},
        {{"", ""}, "", R"(secret "" not found)"},
    };
    for (const auto& c : cases) {
        GetSecretRequest req;
        req.RequestID = "g";
        req.Query = c.query;
        const auto r = vault.get(req);
        EXPECT_EQ(r.Type, "get_secret_result");
        if (c.wantId.empty()) {
            ASSERT_TRUE(r.Error) << c.wantMessage;
            EXPECT_EQ(r.Status, "error");
            EXPECT_EQ(r.Error->Code, "not_found");
            EXPECT_EQ(r.Error->Message, c.wantMessage);
            EXPECT_FALSE(r.Secret);
        } else {
            ASSERT_TRUE(r.Secret) << c.wantId;
            EXPECT_EQ(r.Secret->ID, c.wantId);
            EXPECT_FALSE(r.Error);
        }
    }
}

TEST(MockVault, BlobsOfUnknownSecret) {
    const auto vault = load();
    GetSecretBlobsRequest req;
    req.RequestID = "b";
    req.SecretID = "nope";
    req.FieldKeys = std::vector<std::string>{"token"};
    EXPECT_EQ(encode(vault.getBlobs(req)),
              R"({"type":"get_secret_blobs_result","request_id":"b","status":"error",)"
              R"("error":{"code":"not_found","message":"secret \"nope\" not found"}})");
}

TEST(MockVault, AddCreatesAFindableSecret) {
    auto vault = load();
    AddSecretRequest req;
    req.RequestID = "a";
    // With no hint, the secret gets the name "New Secret". Its ID follows the four fixture
    // secrets: sec-5, then sec-6.
    const auto first = vault.add(req);
    EXPECT_EQ(first.SecretID, "sec-5");
    // The hint's two values become the provider and the name, as the lookup below confirms.
    req.Hint = AddSecretHint{"slack", "Slack Bot"};
    const auto second = vault.add(req);
    EXPECT_EQ(second.SecretID, "sec-6");

    GetSecretRequest g;
    g.Query.Name = "New Secret";
    EXPECT_EQ(vault.get(g).Secret->ID, "sec-5");
    g.Query.Name = "Slack Bot";
    const auto r = vault.get(g);
    ASSERT_TRUE(r.Secret);
    EXPECT_EQ(r.Secret->ID, "sec-6");
    EXPECT_EQ(r.Secret->Provider, "slack");
}

TEST(MockVault, LockedVaultRefusesRequests) {
    auto vault = load();
    // The lock is reported in the handshake, and a list request is refused with the vault_locked
    // code and a total of 0.
    vault.setLocked(true);
    EXPECT_EQ(encode(vault.handshakeAck()), R"({"type":"handshake_ack","server_version":"2.0.0","vault_locked":true})");
    ListSecretsRequest req;
    req.RequestID = "l";
    EXPECT_EQ(encode(vault.list(req)), R"({"type":"list_secrets_result","request_id":"l","status":"error","total":0,)"
                                       R"("error":{"code":"vault_locked","message":"vault is locked"}})");
}

TEST(MockVault, BadFixtures) {
    // A file that cannot be read gives the path and the system error text, and a field of the
    // wrong JSON type fails parsing.
    EXPECT_EQ(mock::Vault::loadFile("/nonexistent/vault.json").error().text(),
              "read vault /nonexistent/vault.json: No such file or directory");
    EXPECT_EQ(mock::Vault::parse(R"({"secrets": [{"id": 5}]})").error().text(),
              "cannot unmarshal number into field id of type string");
}

}  // namespace
