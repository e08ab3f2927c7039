// How the commands end: every way a request can go, through the hooks that
// replace the client and the configuration, mapped to its exit code and its
// line on standard error.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "remote/errors.h"
#include "support/capture.h"

namespace vestrane::cmd {
namespace {

using protocol::ListSecretsResultMessage;

// A client whose list answer is given by the test.
class FakeClient final : public protocol::SecretClient {
public:
    FakeClient(base::Result<ListSecretsResultMessage> list, bool* closed) : m_list(std::move(list)), m_closed(closed) {}
    base::Result<protocol::AddSecretResultMessage> AddSecret(const std::optional<protocol::AddSecretHint>&) override {
        return base::Error("not used");
    }
    base::Status Close() override {
        *m_closed = true;
        return {};
    }
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery&,
                                                             const std::string&) override {
        return base::Error("not used");
    }
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string&,
                                                                       const protocol::StringList&,
                                                                       const std::string&) override {
        return base::Error("not used");
    }
    base::Result<ListSecretsResultMessage> ListSecrets(const protocol::ListOpts&) override { return m_list; }

private:
    base::Result<ListSecretsResultMessage> m_list;
    bool* m_closed;
};

// Puts the default hooks back whatever a test did to them.
class Hooks : public ::testing::Test {
protected:
    ~Hooks() override {
        openClientFunc = openSecretClient;
        loadConfigFunc = loadCLIConfig;
        connectStatusFunc = m_status;
        flagSocketPath.clear();
    }

private:
    decltype(connectStatusFunc) m_status = connectStatusFunc;
};

ListSecretsResultMessage errorRecord(std::string code) {
    ListSecretsResultMessage r;
    r.Status = protocol::kStatusError;
    r.Error = protocol::ProtocolError{std::move(code), "what the app said"};
    return r;
}

TEST_F(Hooks, ListEndsWithTheMappedCode) {
    struct Case {
        const char* name;
        std::optional<base::Error> openError;  // the client cannot be opened
        base::Result<ListSecretsResultMessage> answer;
        int code;
        std::string err;
    };
    const base::Error down("dial unix /s: connect: no such file or directory");
    const std::vector<Case> cases = {
        {"app not there: 4 becomes 3", down, ListSecretsResultMessage{}, 3,
         "Error: dial unix /s: connect: no such file or directory\n"},
        {"relay outcome while opening stays 1", remote::ErrDenied(), ListSecretsResultMessage{}, 1,
         "Error: remote request denied\n"},
        {"broken installation stays 4", base::Error("relay transport not available: x", kTransportUnavailable),
         ListSecretsResultMessage{}, 4, "Error: relay transport not available: x\n"},
        {"failed exchange", std::nullopt, base::Error("read frame header: EOF"), 4,
         "Error: read frame header: EOF\n"},
        {"relay time-out, wrapped", std::nullopt, remote::ErrTimedOut().wrap("list"), 1,
         "Error: list: remote request timed out\n"},
        {"relay expiry", std::nullopt, remote::ErrExpired(), 1, "Error: remote request expired\n"},
        {"not found", std::nullopt, errorRecord("not_found"), 2, "Error [not_found]: what the app said\n"},
        {"user denied", std::nullopt, errorRecord("user_denied"), 1, "Error [user_denied]: what the app said\n"},
        {"timeout", std::nullopt, errorRecord("timeout"), 1, "Error [timeout]: what the app said\n"},
        {"other code", std::nullopt, errorRecord("vault_locked"), 4, "Error [vault_locked]: what the app said\n"},
        {"empty code", std::nullopt, errorRecord(""), 4, "Error []: what the app said\n"},
        {"success", std::nullopt, ListSecretsResultMessage{}, 0, ""},
    };
    for (const auto& c : cases) {
        bool closed = false;
        openClientFunc = [&](const session::Session&) -> base::Result<ClientPtr> {
            if (c.openError) return *c.openError;
            return ClientPtr(std::make_unique<FakeClient>(c.answer, &closed));
        };
        const auto got = testing::captureStdio([] { return static_cast<int>(runList({})); });
        EXPECT_EQ(got.code, c.code) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
        EXPECT_EQ(closed, !c.openError.has_value()) << c.name << ": the client is closed on every path";
    }
}

TEST_F(Hooks, StatusReportsTheConfigurationAndTheProbe) {
    struct Case {
        const char* name;
        std::string socketFlag;
        base::Result<OptionalConfig> cfg;
        base::Result<protocol::HandshakeAckMessage> ack;
        int code;
        std::string out;
        std::string err;
    };
    protocol::HandshakeAckMessage ack;
    ack.ServerVersion = "9.9";
    const config::Config remote{"remote", "", "https://relay.example.com/", "v1"};
    const std::vector<Case> cases = {
        {"unreadable configuration", "", base::Error("read config: boom"), ack, 4, "",
         "Failed to load config: read config: boom\n"},
        {"flag wins over a broken configuration", "/s", base::Error("read config: boom"), ack, 0,
         "Connected to vestrane\nServer version: 9.9\nVault: unlocked\n", ""},
        {"remote, as saved", "", OptionalConfig{remote}, base::Error("not asked"), 0,
         "Connected to vestrane (remote mode)\nBackend URL: https://relay.example.com/\nVault ID:    v1\n", ""},
        {"saved socket not answering", "", OptionalConfig{config::Config{"local", "/saved", "", ""}},
         base::Error("dial unix /saved: x"), 3, "", "Client not running: dial unix /saved: x\n"},
        {"nothing saved, nothing answering", "", OptionalConfig{}, base::Error("dial unix /d: x"), 3, "",
         "Not connected. Run \"vestrane connect local\" or \"vestrane connect <vault-id> --backend <url>\".\n"},
    };
    for (const auto& c : cases) {
        flagSocketPath = c.socketFlag;
        loadConfigFunc = [&] { return c.cfg; };
        connectStatusFunc = [&](const std::string&, const session::Session&) { return c.ack; };
        const auto got = testing::captureStdio([] { return static_cast<int>(runStatus({})); });
        EXPECT_EQ(got.code, c.code) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
    }
}

}  // namespace
}  // namespace vestrane::cmd
