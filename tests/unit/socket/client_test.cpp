#include "socket/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/framing.h"

namespace vestrane::socket {
namespace {

template <class T>
base::Status statusOf(base::Result<T> r) {
    if (!r) return std::move(r).error();
    return {};
}

struct Operation {
    // The type names as the app knows them, written out here so that they
    // are checked against the wire and not against the client's own records.
    const char* request;
    const char* interim;
    const char* result;
    std::function<base::Status(Client&)> call;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"list_secrets", "list_secrets_pending", "list_secrets_result",
         [](Client& c) { return statusOf(c.ListSecrets({})); }},
        {"get_secret", "get_secret_pending", "get_secret_result",
         [](Client& c) { return statusOf(c.GetSecret({"db", ""}, "why")); }},
        {"get_secret_blobs", "get_secret_blobs_pending", "get_secret_blobs_result",
         [](Client& c) { return statusOf(c.GetSecretBlobs("s1", std::nullopt, "why")); }},
        {"add_secret", "add_secret_ack", "add_secret_result", [](Client& c) { return statusOf(c.AddSecret({})); }},
    };
    return ops;
}

std::string frame(std::string_view type, std::string_view rest = "") {
    return R"({"type":")" + std::string(type) + "\"" + std::string(rest) + "}";
}

// Runs `op` against an app that answers the request with `answers`, one
// frame each; gives the outcome and the request's payload.
base::Status exchange(const Operation& op, const std::vector<std::string>& answers, std::string& request) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The app hangs up after its answers: a client that waits for more
    // fails instead of hanging.
    std::thread peer([&, app = base::Fd(fds[1])]() mutable {
        auto got = protocol::ReadFrame(app.get());
        if (got) request = *got;
        for (const auto& a : answers) (void)protocol::writeFramePayload(app.get(), a);
        (void)app.close();
    });
    Client client{base::Fd(fds[0])};
    base::Status s = op.call(client);
    peer.join();
    return s;
}

TEST(SocketExchange, InterimFramesOfTheOperationArePassedOver) {
    for (const auto& op : operations()) {
        std::string request;
        auto s = exchange(op, {frame(op.interim), frame(op.interim), frame(op.result, R"(,"status":"ok")")}, request);
        EXPECT_TRUE(s) << op.request << ": " << s.error().text();
        EXPECT_TRUE(request.starts_with(R"({"type":")" + std::string(op.request) + R"(","request_id":")"))
            << request;
    }
}

TEST(SocketExchange, AnythingElseEndsTheExchange) {
    const auto& ops = operations();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Operation& op = ops[i];
        const Operation& other = ops[(i + 1) % ops.size()];
        struct Case {
            std::vector<std::string> answers;
            std::string want;
        };
        const Case cases[] = {
            {{frame(other.interim)}, std::string("unexpected response type: ") + other.interim},
            {{frame(op.interim), frame(other.result)}, std::string("unexpected response type: ") + other.result},
            {{frame(op.request)}, std::string("unexpected response type: ") + op.request},
            {{frame(op.result, R"(,"status":5)")},
             std::string("parse ") + op.result + ": cannot unmarshal number into field status of type string"},
            {{"[]"}, "parse response type: cannot unmarshal array into field value of type object"},
        };
        for (const auto& c : cases) {
            std::string request;
            auto s = exchange(op, c.answers, request);
            ASSERT_FALSE(s) << op.request << ": " << c.want;
            EXPECT_EQ(s.error().text(), c.want) << op.request;
        }
    }
}

// An app that answers each request it reads with the frames `answer`
// gives for it (its request ID passed in), and keeps what it was sent.
class ScriptedApp {
public:
    using Answer = std::function<std::vector<std::string>(std::size_t index, const std::string& requestID)>;
    explicit ScriptedApp(Answer answer) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = std::make_unique<Client>(base::Fd(fds[0]));
        m_thread = std::thread([this, answer = std::move(answer), app = base::Fd(fds[1])]() mutable {
            for (std::size_t i = 0;; ++i) {
                auto got = protocol::ReadFrame(app.get());
                if (!got) return;
                const auto at = got->find(R"("request_id":")");
                const std::string id = at == std::string::npos ? "" : got->substr(at + 14, 16);
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(*got);
                }
                m_changed.notify_all();
                for (const auto& a : answer(i, id)) (void)protocol::writeFramePayload(app.get(), a);
            }
        });
    }
    ~ScriptedApp() { finish(); }
    // Hangs up and waits until the app has read all it was sent.
    void finish() {
        client.reset();
        if (m_thread.joinable()) m_thread.join();
    }
    // The requests read so far, once there are at least `n` (or a while has passed).
    std::vector<std::string> requests(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_requests.size() >= n; });
        return m_requests;
    }

    std::unique_ptr<Client> client;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

std::string lookupAnswer(const std::string& requestID, std::string_view secretRest) {
    return R"({"type":"get_secret_result","request_id":")" + requestID + R"(","status":"ok","secret":{)" +
           std::string(secretRest) + "}}";
}

std::string valuesAnswer(const std::string& requestID, std::string_view values) {
    return R"({"type":"get_secret_blobs_result","request_id":")" + requestID + R"(","status":"ok","values":)" +
           std::string(values) + "}";
}

// The values request announced for a lookup goes out as soon as the lookup's
// answer is read and names the secret, in whatever order its members come,
// before the values are asked for.
TEST(SocketExchange, ValuesAskedForOnceTheLookupNamesTheSecret) {
    const std::vector<std::string> keys = {"password"};
    const std::string reordered = R"({"secret":{"name":"db","id":"s1"},"request_id":"%","status":"ok",)"
                                  R"("type":"get_secret_result"})";
    for (const bool inOrder : {true, false}) {
        ScriptedApp app([&](std::size_t i, const std::string& id) -> std::vector<std::string> {
            if (i > 0) return {frame("get_secret_blobs_pending"), valuesAnswer(id, R"({"password":"pw1"})")};
            if (inOrder) return {lookupAnswer(id, R"("id":"s1","name":"db")")};
            std::string answer = reordered;
            answer.replace(answer.find('%'), 1, id);
            return {answer};
        });
        app.client->expectValues(keys, "Read it");
        auto found = app.client->GetSecret({"db", ""}, "Look it up");
        ASSERT_TRUE(found) << found.error().text();
        ASSERT_TRUE(found->Secret);
        // Sent before it was asked for.
        const auto sent = app.requests(2);
        ASSERT_EQ(sent.size(), 2u) << inOrder;
        EXPECT_TRUE(sent[1].starts_with(R"({"type":"get_secret_blobs","request_id":")")) << sent[1];
        EXPECT_TRUE(sent[1].ends_with(R"(","reason":"Read it","secret_id":"s1","field_keys":["password"]})")) << sent[1];
        auto values = app.client->GetSecretBlobs("s1", keys, "Read it");
        ASSERT_TRUE(values) << values.error().text();
        EXPECT_EQ(values->Values->at("password"), "pw1");
        app.finish();
        EXPECT_EQ(app.requests(0).size(), 2u);
    }
    {
        // The secret the whole answer names is the one asked for, also when
        // its ID is given twice.
        ScriptedApp app([](std::size_t i, const std::string& id) -> std::vector<std::string> {
            if (i == 0) return {lookupAnswer(id, R"("id":"s1","name":"db","id":"s2")")};
            return {valuesAnswer(id, R"({"password":"pw2"})")};
        });
        app.client->expectValues(keys, "Read it");
        auto found = app.client->GetSecret({"db", ""}, "Look it up");
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(found->Secret->ID, "s2");
        auto values = app.client->GetSecretBlobs("s2", keys, "Read it");
        ASSERT_TRUE(values) << values.error().text();
        EXPECT_EQ(values->Values->at("password"), "pw2");
        app.finish();
        const auto sent = app.requests(0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_NE(sent[1].find(R"("secret_id":"s2")"), std::string::npos);
    }
    {
        // Values asked for another secret than the one sent ahead: the
        // answer to the request sent ahead is read and put aside first.
        ScriptedApp app([](std::size_t i, const std::string& id) -> std::vector<std::string> {
            if (i == 0) return {lookupAnswer(id, R"("id":"s1","name":"db")")};
            return {valuesAnswer(id, i == 1 ? R"({"password":"pw1"})" : R"({"password":"pw3"})")};
        });
        app.client->expectValues(keys, "Read it");
        ASSERT_TRUE(app.client->GetSecret({"db", ""}, "Look it up"));
        auto values = app.client->GetSecretBlobs("s3", keys, "Read it");
        ASSERT_TRUE(values) << values.error().text();
        EXPECT_EQ(values->Values->at("password"), "pw3");
        const auto sent = app.requests(3);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_NE(sent[1].find(R"("secret_id":"s1")"), std::string::npos);
        EXPECT_NE(sent[2].find(R"("secret_id":"s3")"), std::string::npos);
    }
    // Answers that are no success with this lookup's ID and a secret's plain
    // ID ask for nothing ahead.
    const std::string refused = R"(,"status":"error","error":{"code":"user_denied","message":"no"})";
    for (const std::string& rest :
         {std::string(R"("request_id":"%","status":"ok","secret":{"name":"db"})"),
          std::string(R"("request_id":"%","status":"ok","secret":{"id":"s\u0001"})"),
          std::string(R"("request_id":"%","status":"ok","secret":{"id":"s\u00e9"})"),
          std::string(R"("request_id":"0000000000000000","status":"ok","secret":{"id":"s1"})"),
          std::string(R"("request_id":"%","status":"pending","secret":{"id":"s1"})"),
          std::string(R"("request_id":"%")") + refused}) {
        ScriptedApp app([&](std::size_t, const std::string& id) -> std::vector<std::string> {
            std::string answer = rest;
            if (const auto at = answer.find('%'); at != std::string::npos) answer.replace(at, 1, id);
            return {frame("get_secret_result", "," + answer)};
        });
        app.client->expectValues(keys, "Read it");
        auto found = app.client->GetSecret({"db", ""}, "Look it up");
        ASSERT_TRUE(found) << found.error().text();
        app.finish();
        EXPECT_EQ(app.requests(0).size(), 1u) << rest;
    }
}

// A listening socket in a private directory, never accepting: connections
// wait in its backlog, the handshake is never answered.
// cancel() from another thread ends a request that waits for the user (the
// app sent an interim frame and nothing more) at once, and later requests
// fail the same way without being sent.
TEST(SocketExchange, CancelFromAnotherThreadEndsTheWait) {
    for (const auto& op : operations()) {
        ScriptedApp app([&](std::size_t, const std::string& id) {
            return std::vector<std::string>{frame(op.interim, R"(,"request_id":")" + id + "\"")};
        });
        std::thread canceller([&] {
            (void)app.requests(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            app.client->cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        base::Status s = op.call(*app.client);
        canceller.join();
        ASSERT_FALSE(s) << op.request;
        EXPECT_TRUE(s.error().is(protocol::kCanceled)) << op.request << ": " << s.error().text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << op.request;
        base::Status again = op.call(*app.client);
        ASSERT_FALSE(again) << op.request;
        EXPECT_TRUE(again.error().is(protocol::kCanceled)) << op.request;
        app.finish();
        EXPECT_EQ(app.requests(1).size(), 1u) << op.request;
    }
}

class Listener {
public:
    explicit Listener(int backlog = 16) {
        char tmpl[] = "/tmp/vestrane-sock-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        m_path = m_dir + "/app.sock";
        m_fd = base::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size());
        EXPECT_EQ(::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        m_backlog = backlog;
    }
    ~Listener() {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    void listen() { EXPECT_EQ(::listen(m_fd.get(), m_backlog), 0); }
    const std::string& path() const { return m_path; }
    // Connections that fill the backlog, so that the next one is refused.
    void fill() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size());
        for (int i = 0; i < 64; ++i) {
            base::Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
            m_queued.push_back(std::move(c));
        }
        ADD_FAILURE() << "the backlog did not fill";
    }

private:
    std::string m_dir;
    std::string m_path;
    base::Fd m_fd;
    int m_backlog = 16;
    std::vector<base::Fd> m_queued;
};

session::Session someSession() {
    session::Session s;
    s.ID = "00000000-0000-4000-8000-000000000000";
    s.SetAgent("agent", "secret");
    return s;
}

// Where the link never waits for the user, it does not wait for ever.
TEST(SocketLimits, SilentAppAndFullBacklog) {
    const Limits quick{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
    {
        Listener app;
        app.listen();
        auto ack = ConnectStatus(app.path(), someSession(), quick);
        ASSERT_FALSE(ack);
        EXPECT_EQ(ack.error().text(), "read handshake_ack: no answer from the app within 300 ms");
    }
    {
        Listener app(0);
        app.listen();
        app.fill();
        const auto start = std::chrono::steady_clock::now();
        auto client = Client::Connect(app.path(), someSession(), quick);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().text(),
                  "connect to " + app.path() + ": dial unix " + app.path() + ": connect: connection timed out");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
}

// The handshake carries the agent credential: an app socket served by
// another user gets nothing, not even the first byte.
TEST(SocketLimits, SocketOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    Listener app;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The listener's credentials are taken when it starts listening.
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
        app.listen();
        ::pause();
        ::_exit(0);
    }
    // Wait until the other user listens.
    base::Result<std::unique_ptr<Client>> client = base::Error("not tried");
    for (int i = 0; i < 200; ++i) {
        client = Client::Connect(app.path(), someSession());
        if (client || client.error().text().find("connection refused") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "connect to " + app.path() +
                                         ": the socket is served by another user (uid 65534); the agent credential "
                                         "is not sent");
}

}  // namespace
}  // namespace vestrane::socket
