#include "socket/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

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

}  // namespace
}  // namespace vestrane::socket
