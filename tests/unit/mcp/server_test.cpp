/*
 * Runs serve on a pair of pipes in its own thread and drives it like a client, one JSON line at a
 * time. WaitingClient stands in for the app. Its GetSecret blocks on a condition variable shared
 * with the test until the test sets release or the server calls cancel, so a test can hold a tool
 * call open and watch what the server does meanwhile. Harness owns the pipes and the thread; send
 * writes one line and next reads one reply with a timeout. Most tests call initialize first, since
 * the server refuses tool requests before it.
 */
#include "mcp/server.h"

#include "mcp/line_reader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vestrane::mcp {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A client whose lookups wait until released or cancelled.
class WaitingClient final : public protocol::SecretClient {
public:
    // State shared by the test and every client that optionsWith opens. All fields are read and
    // written under mu, and cv is notified on each change so either side can wait for the other.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool release = false;
        // Counts cancel calls across all clients.
        int canceled = 0;
        // Counts GetSecret calls that began, so a test can wait until a call is blocked inside
        // one.
        int lookups = 0;
    };
    explicit WaitingClient(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}

    base::Result<protocol::AddSecretResultMessage> AddSecret(const std::optional<protocol::AddSecretHint>&) override {
        return base::Error("unused");
    }
    base::Status Close() override { return {}; }
    // Sets the flag under the shared mutex and wakes every waiter, so a GetSecret blocked in this
    // client sees the flag and returns ErrCanceled.
    void cancel() override {
        std::lock_guard lock(m_s->mu);
        ++m_s->canceled;
        m_canceled = true;
        m_s->cv.notify_all();
    }
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& q,
                                                             const std::string&) override {
        std::unique_lock lock(m_s->mu);
        ++m_s->lookups;
        m_s->cv.notify_all();
        // Blocks until the test sets release or cancel is called on this client. The predicate is
        // rechecked on each wake, so spurious wakeups change nothing.
        m_s->cv.wait(lock, [&] { return m_s->release || m_canceled; });
        // A cancel wins over release when both are set.
        if (m_canceled) return protocol::ErrCanceled();
        protocol::GetSecretResultMessage r;
        r.Status = "ok";
        // The id sec-9 and the queried name are returned so a test can tell that the answer came
        // from this client.
        r.Secret = protocol::SecretDetail{"sec-9", q.Name, "pg", std::nullopt, std::vector<protocol::SecretField>{}, 0, 0};
        return r;
    }
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string&, const protocol::StringList&,
                                                                       const std::string&) override {
        return base::Error("unused");
    }
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts&) override {
        return base::Error("unused");
    }

private:
    std::shared_ptr<Shared> m_s;
    // Per client, and guarded by the shared mutex like the fields of Shared.
    bool m_canceled = false;
};

// The server on two pipes, in a thread of its own.
class Harness {
public:
    // The pipe in carries requests: the test writes its write end and the server reads its read
    // end. The pipe out carries replies the other way. m_options is stored before the thread
    // starts because the thread reads it through this.
    explicit Harness(ServerOptions o) : m_options(std::move(o)) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        m_in = in[1];
        m_out = out[0];
        // The thread closes the server's ends once serve returns, so the closed output end lets
        // next see end of file.
        m_thread = std::thread([this, r = in[0], w = out[1]] {
            serve(m_options, r, w, -1);
            ::close(r);
            ::close(w);
        });
    }
    // Closing input first is what makes serve return; a join before that would wait on a server
    // still reading. m_out is closed only after the join, when nothing writes to it any more.
    ~Harness() {
        closeInput();
        m_thread.join();
        ::close(m_out);
    }
    void closeInput() {
        // A second call does nothing, since m_in is then -1.
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }
    void send(std::string_view line) {
        std::string l(line);
        l += '\n';
        // The whole line must go out in one write; a short write fails the test.
        ASSERT_EQ(::write(m_in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The next message, or null when none comes within `wait`.
    json::value next(std::chrono::milliseconds wait = 3000ms) {
        for (;;) {
            // A complete line already buffered from an earlier read is returned before polling
            // again, so replies that arrived together are handed out one per call.
            if (auto nl = m_buf.find('\n'); nl != std::string::npos) {
                // json::parse throws if the server wrote a line that is not JSON.
                json::value v = json::parse(m_buf.substr(0, nl));
                m_buf.erase(0, nl + 1);
                return v;
            }
            pollfd p{m_out, POLLIN, 0};
            // A timeout or a poll error gives null, which the tests use to show that no message
            // came.
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return nullptr;
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            // End of file, after the server's thread has closed its output end, also gives null.
            if (n <= 0) return nullptr;
            m_buf.append(buf, static_cast<std::size_t>(n));
        }
    }
    void initialize() {
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        (void)next();
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

private:
    ServerOptions m_options;
    int m_in = -1, m_out = -1;
    std::string m_buf;
    std::thread m_thread;
};

ServerOptions optionsWith(std::shared_ptr<WaitingClient::Shared> shared) {
    ServerOptions o;
    // Every option a tool call needs is filled in: an identity exists, each opened client is a
    // WaitingClient on the one shared state, and status reports reachable, unlocked and app
    // version 1.0.
    o.hasIdentity = [] { return true; };
    o.version = "9.9.9";
    o.openClient = [shared]() -> base::Result<std::unique_ptr<protocol::SecretClient>> {
        return std::unique_ptr<protocol::SecretClient>(std::make_unique<WaitingClient>(shared));
    };
    o.status = [] { return StatusReport{true, false, "1.0"}; };
    return o;
}

std::string text(const json::value& v) { return json::serialize(v); }

// The steps run in order against one server, and each check is on a prefix of the reply only.
TEST(ServerLifecycle, AnswersAndErrors) {
    Harness h(optionsWith(std::make_shared<WaitingClient::Shared>()));
    struct Step {
        std::string send;
        std::string want;
    };
    // Ping is answered before initialize but tools/list is not. An unsupported revision still
    // initializes, answered with the server's own, and a second initialize is refused. An unknown
    // tool is a protocol error, -32602, while bad arguments to a known tool come back as a result
    // with isError true. The oversized line is kMaxLineBytes plus 10, 1048576 + 10 = 1048586
    // spaces, and the last step shows the server still answers after it.
    const Step steps[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: send initialize first"}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-11-25",)"},
        {R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: already initialized"}})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_secret"}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: read_secret"}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_secrets","arguments":{"limit":0}}})",
         R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Invalid arguments for list_secrets: \"limit\" must be an integer from 1 to 100"}],"isError":true}})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status"}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"{\"mode\":\"local\",\"reachable\":true,\"vault_locked\":false,\"app_version\":\"1.0\"}"}],"structuredContent":{"mode":"local","reachable":true,"vault_locked":false,"app_version":"1.0"}}})"},
        {"{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"},
        {R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})"},
        {std::string(kMaxLineBytes + 10, ' '),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: message of 1048586 bytes or more; a message may be at most 1048576 bytes"}})"},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/list"})", R"({"jsonrpc":"2.0","id":10,"result":{"tools":[{"name":"status",)"},
    };
    for (const auto& s : steps) {
        h.send(s.send);
        const std::string got = text(h.next());
        EXPECT_TRUE(got.starts_with(s.want)) << s.send.substr(0, 200) << "\n got: " << got.substr(0, 300);
    }
}

TEST(ServerLifecycle, RevisionIsTheClientsWhenSupported) {
    // Each case gets a fresh harness, since a server takes initialize only once. A supported
    // revision is echoed back; an unsupported one, a number or none at all falls back to the
    // revision of the first row.
    const std::pair<std::string, std::string> cases[] = {
        {R"("protocolVersion":"2025-11-25")", "2025-11-25"}, {R"("protocolVersion":"2025-06-18")", "2025-06-18"},
        {R"("protocolVersion":"2025-03-26")", "2025-03-26"}, {R"("protocolVersion":"2024-11-05")", "2025-11-25"},
        {R"("protocolVersion":20250618)", "2025-11-25"},     {R"("capabilities":{})", "2025-11-25"},
    };
    for (const auto& [params, want] : cases) {
        Harness h(optionsWith(std::make_shared<WaitingClient::Shared>()));
        h.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)" + params + "}}");
        const json::value r = h.next();
        EXPECT_EQ(r.at("result").at("protocolVersion"), json::value(want)) << params;
        EXPECT_EQ(text(r.at("result").at("capabilities")), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(r.at("result").at("serverInfo").at("version"), "9.9.9");
    }
}

// While a call waits for the app: ping is answered, progress goes out with
// the request's token, a cancellation stops the wait and nothing answers
// the cancelled call; the next call runs.
TEST(ServerWaiting, PingProgressAndCancel) {
    auto shared = std::make_shared<WaitingClient::Shared>();
    ServerOptions o = optionsWith(shared);
    // Short enough that two progress notifications arrive well within next's 3-second wait.
    o.progressInterval = 100ms;
    Harness h(o);
    h.initialize();
    // This call blocks in GetSecret, since release is not set before the cancel.
    h.send(R"({"jsonrpc":"2.0","id":"d1","method":"tools/call","params":{"name":"describe_secret","arguments":{"secret":"db"},"_meta":{"progressToken":"tok"}}})");
    // The ping is answered while that call still waits, so a waiting call does not hold up the
    // reading of input.
    h.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_EQ(text(h.next()), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    // Progress counts up from 1 with each notification and carries the request's token, tok.
    for (int i = 1; i <= 2; ++i) {
        const json::value p = h.next();
        ASSERT_TRUE(p.is_object()) << i;
        EXPECT_EQ(p.at("method"), "notifications/progress");
        EXPECT_EQ(p.at("params").at("progressToken"), "tok");
        EXPECT_EQ(p.at("params").at("progress"), i);
        EXPECT_TRUE(std::string(p.at("params").at("message").as_string())
                        .starts_with("Waiting for the person to approve in the vestrane app: describe \"db\" ("))
            << text(p);
    }
    // The cancellation names the call by its id, d1.
    h.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"d1","reason":"changed my mind"}})");
    // Whatever progress was on its way, no answer for d1 comes.
    for (json::value m = h.next(300ms); !m.is_null(); m = h.next(300ms)) {
        EXPECT_FALSE(m.as_object().contains("id")) << text(m);
    }
    {
        std::lock_guard lock(shared->mu);
        // Exactly one cancel reached a client. Setting release afterwards lets the next lookup
        // return at once.
        EXPECT_EQ(shared->canceled, 1);
        shared->release = true;
    }
    // A call without a progress token that now completes shows that the server keeps serving after
    // a cancel.
    h.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"describe_secret","arguments":{"secret":"db"}}})");
    const json::value done = h.next();
    EXPECT_EQ(done.at("id"), 3);
    EXPECT_EQ(done.at("result").at("structuredContent").at("id"), "sec-9") << text(done);
}

TEST(ServerWaiting, ApprovalTimeoutIsAnErrorResult) {
    auto shared = std::make_shared<WaitingClient::Shared>();
    ServerOptions o = optionsWith(shared);
    // release is never set, so the lookup waits until the server gives up after this timeout; the
    // 1000 ms appear as 1 second in the text.
    o.approvalTimeout = 1000ms;
    Harness h(o);
    h.initialize();
    h.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"describe_secret","arguments":{"secret":"db"}}})");
    const json::value r = h.next();
    EXPECT_EQ(r.at("result").at("isError"), true);
    EXPECT_EQ(r.at("result").at("content").at(0).at("text"),
              "No approval arrived within 1 second, so the request was withdrawn (the vestrane app may still show "
              "its prompt). Ask the person to watch for the prompt in the app before you call again.");
}

TEST(ServerIdentity, EveryToolButStatusNeedsOne) {
    auto shared = std::make_shared<WaitingClient::Shared>();
    ServerOptions o = optionsWith(shared);
    o.hasIdentity = [] { return false; };
    Harness h(o);
    h.initialize();
    h.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status"}})");
    // status answers without isError even when there is no identity.
    EXPECT_FALSE(h.next().at("result").as_object().contains("isError"));
    h.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_secrets"}})");
    const json::value r = h.next();
    // Without an identity, list_secrets fails as a tool result whose text points to the connect
    // command.
    EXPECT_EQ(r.at("result").at("isError"), true);
    EXPECT_NE(std::string(r.at("result").at("content").at(0).at("text").as_string()).find("vestrane connect"),
              std::string::npos);
    std::lock_guard lock(shared->mu);
    // Only GetSecret counts lookups, so this checks that no GetSecret ran.
    EXPECT_EQ(shared->lookups, 0);
}

// The end of input while a call waits: the wait is cancelled and serve returns.
TEST(ServerEnd, ClosingInputCancelsWhatRuns) {
    auto shared = std::make_shared<WaitingClient::Shared>();
    {
        Harness h(optionsWith(shared));
        h.initialize();
        h.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"describe_secret","arguments":{"secret":"db"}}})");
        {
            std::unique_lock lock(shared->mu);
            // Waits up to 3 s for the call to enter GetSecret, so that input closes while the call
            // blocks and not before it starts.
            shared->cv.wait_for(lock, 3s, [&] { return shared->lookups == 1; });
        }
        h.closeInput();
        // The output closes with no answer to call 1, so next returns null.
        EXPECT_TRUE(h.next().is_null());
    }
    // The harness is gone by now and its thread joined, so the cancel count is final.
    std::lock_guard lock(shared->mu);
    EXPECT_EQ(shared->canceled, 1);
}

}  // namespace
}  // namespace vestrane::mcp
