/*
 * Checks the JSON-RPC layer from both sides: parseMessage sorts one input line into a request,
 * notification, response or invalid message, and MessageWriter puts each outgoing message on a
 * line of its own on a file descriptor. The parse tests are tables run through one loop, and each
 * row's line is streamed into the failure output so that a failing row names itself.
 */
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace vestrane::mcp {
namespace {

TEST(ParseMessage, Kinds) {
    struct Case {
        std::string line;
        Incoming::Kind kind;
        // Compared with boost::json::serialize of the parsed id, so a number id 1 gives 1, a
        // string id gives its text with the quotes, and no id gives null.
        std::string id;  // serialized
        std::string method;
    };
    // The two responses carry id 7, yet they parse to a null id and an empty method; only their
    // kind tells them apart.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Incoming::Kind::Request, "1", "ping"},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", Incoming::Kind::Request, "\"a\"",
         "tools/list"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Incoming::Kind::Notification, "null",
         "notifications/initialized"},
        {R"({"jsonrpc":"2.0","id":7,"result":{}})", Incoming::Kind::Response, "null", ""},
        {R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})", Incoming::Kind::Response, "null", ""},
    };
    for (const auto& c : cases) {
        const Incoming in = parseMessage(c.line);
        EXPECT_EQ(in.kind, c.kind) << c.line;
        EXPECT_EQ(boost::json::serialize(in.id), c.id) << c.line;
        EXPECT_EQ(in.method, c.method) << c.line;
    }
}

TEST(ParseMessage, ErrorsNameTheirCodeAndKeepTheIdWhenThereIsOne) {
    struct Case {
        std::string line;
        int code;
        std::string id;
        std::string message;
    };
    // Two hundred bytes: 100 opening brackets, then 100 closing ones. The table expects nesting
    // this deep to be refused as a parse error, not as an invalid request.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Only a prefix of each message is compared, because the parser's own detail follows it. A
    // valid id survives an invalid request (3, "x", 4, 5), while a null or fractional id leaves it
    // null. Invalid UTF-8 and a second value after the object are parse errors.
    const Case cases[] = {
        {"{", kParseError, "null", "Parse error: "},
        {"not json", kParseError, "null", "Parse error: "},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", kParseError, "null", "Parse error: "},
        {deep, kParseError, "null", "Parse error: "},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", kParseError, "null", "Parse error: "},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, "null",
         "Invalid Request: batches are not supported"},
        {"42", kInvalidRequest, "null", "Invalid Request: a message is a JSON object"},
        {R"({"id":3,"method":"ping"})", kInvalidRequest, "3", R"(Invalid Request: "jsonrpc" must be "2.0")"},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", kInvalidRequest, "3",
         R"(Invalid Request: "jsonrpc" must be "2.0")"},
        {R"({"jsonrpc":"2.0","id":"x"})", kInvalidRequest, "\"x\"", R"(Invalid Request: "method" is missing)"},
        {R"({"jsonrpc":"2.0","id":4,"method":5})", kInvalidRequest, "4",
         R"(Invalid Request: "method" must be a string)"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, "null",
         R"(Invalid Request: "id" must be a string or an integer)"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, "null",
         R"(Invalid Request: "id" must be a string or an integer)"},
        {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[1]})", kInvalidRequest, "5",
         R"(Invalid Request: "params" must be an object)"},
    };
    for (const auto& c : cases) {
        const Incoming in = parseMessage(c.line);
        EXPECT_EQ(in.kind, Incoming::Kind::Invalid) << c.line;
        EXPECT_EQ(in.errorCode, c.code) << c.line;
        EXPECT_EQ(boost::json::serialize(in.id), c.id) << c.line;
        EXPECT_TRUE(in.errorMessage.starts_with(c.message)) << c.line << ": " << in.errorMessage;
    }
}

TEST(MessageWriter, OneLinePerMessageWhateverTheText) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    MessageWriter w(fds[1]);
    // The text holds a newline, U+2028, a quote and a control byte. The expected output shows the
    // newline, quote and control byte escaped and U+2028 passed through as is, so no raw newline
    // lands inside a message.
    EXPECT_TRUE(w.write(resultMessage(1, boost::json::object{{"text", "a\nb\u2028c\"\x01"}})));
    EXPECT_TRUE(w.write(errorMessage("x", kMethodNotFound, "Method not found: y")));
    ::close(fds[1]);
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    // Each message ends with exactly one newline, and kMethodNotFound serializes as -32601.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"a\\nb\u2028c\\\"\\u0001\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"error\":{\"code\":-32601,\"message\":\"Method not found: y\"}}\n");
}

}  // namespace
}  // namespace vestrane::mcp
