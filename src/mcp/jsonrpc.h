// JSON-RPC 2.0 as the Model Context Protocol uses it over standard input and
// output: one message per line, no batches. Reading sorts a line into a
// request, a notification, a response (which this server never asks for)
// or the error to answer it with; writing puts one message on one line.
#pragma once

#include <boost/json/value.hpp>
#include <mutex>
#include <string>
#include <string_view>

namespace vestrane::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct Incoming {
    enum class Kind { Request, Notification, Response, Invalid };
    Kind kind = Kind::Invalid;
    boost::json::value id;  // a request's id; for Invalid, the id if one could be read, else null
    std::string method;
    boost::json::object params;  // empty when absent
    // Invalid: the error to answer with.
    int errorCode = 0;
    std::string errorMessage;
};

// Reads one line. Never fails: what is not a message becomes Invalid with
// -32700 (not JSON, not UTF-8, nested too deeply) or -32600 (a batch, not a
// JSON-RPC 2.0 object, an id or method of the wrong type).
Incoming parseMessage(std::string_view line);

boost::json::object resultMessage(const boost::json::value& id, boost::json::value result);
boost::json::object errorMessage(const boost::json::value& id, int code, std::string_view message);
boost::json::object notificationMessage(std::string_view method, boost::json::object params);

// Writes messages to the protocol descriptor, one whole line at a time,
// from any thread.
class MessageWriter {
public:
    explicit MessageWriter(int fd) : m_fd(fd) {}

    // False once the stream is broken (the client has gone); later messages
    // are dropped.
    bool write(const boost::json::object& message);

private:
    std::mutex m_mutex;
    int m_fd;
    bool m_broken = false;
};

}  // namespace vestrane::mcp
