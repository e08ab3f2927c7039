/*
 * Turns one input line into an Incoming and builds the three kinds of outgoing message object,
 * which MessageWriter serializes one per line under a lock. Parsing checks in a fixed order: JSON
 * within the depth limit, a single object, the version field, then method, id and params, so that
 * most errors carry the id once it was readable. A line with no method but with an id and a result
 * or error counts as a response. MessageWriter shares one descriptor among threads; after its
 * first failed write it stays broken and drops every later message.
 */
#include "mcp/jsonrpc.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/io.h"

namespace vestrane::mcp {

namespace {

namespace json = boost::json;

// Kind keeps its default of Invalid. The id defaults to null, so an error answer can still go out
// when no id could be read.
Incoming invalid(int code, std::string message, json::value id = nullptr) {
    Incoming in;
    in.errorCode = code;
    in.errorMessage = std::move(message);
    in.id = std::move(id);
    return in;
}

}  // namespace

Incoming parseMessage(std::string_view line) {
    json::parse_options opts;
    // Arguments are a few levels deep; a deeper message is no request of ours.
    opts.max_depth = 64;
    boost::system::error_code ec;
    json::value v = json::parse(line, ec, json::storage_ptr(), opts);
    if (ec) return invalid(kParseError, "Parse error: " + ec.message());
    if (v.is_array()) return invalid(kInvalidRequest, "Invalid Request: batches are not supported");
    if (!v.is_object()) return invalid(kInvalidRequest, "Invalid Request: a message is a JSON object");
    json::object& o = v.as_object();

    // The id is read first, so that an error about the rest can name it.
    json::value id = nullptr;
    const json::value* idField = o.if_contains("id");
    // Only strings and integers count as ids. A float, bool, null, object or array id is left out
    // of error answers, and a request carrying one is refused below once its method is known.
    const bool idUsable = idField && (idField->is_string() || idField->is_int64() || idField->is_uint64());
    if (idUsable) id = *idField;

    const json::value* version = o.if_contains("jsonrpc");
    if (!version || !version->is_string() || version->as_string() != "2.0") {
        return invalid(kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"", id);
    }
    const json::value* method = o.if_contains("method");
    if (!method) {
        // Without a method, an id together with a result or error marks a reply to the server; it
        // is returned as Response with no id or content, since nothing reads them.
        if (idField && (o.contains("result") || o.contains("error"))) {
            Incoming in;
            in.kind = Incoming::Kind::Response;
            return in;
        }
        return invalid(kInvalidRequest, "Invalid Request: \"method\" is missing", id);
    }
    if (!method->is_string()) return invalid(kInvalidRequest, "Invalid Request: \"method\" must be a string", id);
    if (idField && !idUsable) {
        // No id is passed here, so this error answer carries null.
        return invalid(kInvalidRequest, "Invalid Request: \"id\" must be a string or an integer");
    }
    Incoming in;
    // Any usable id makes a request, and no id field at all makes a notification. Example:
    // {"jsonrpc":"2.0","method":"ping"} becomes a Notification and gets no answer.
    in.kind = idField ? Incoming::Kind::Request : Incoming::Kind::Notification;
    in.id = std::move(id);
    in.method = std::string(method->as_string());
    // A null params counts as absent and leaves params empty; any other value that is not an
    // object is refused with the request's id.
    if (const json::value* params = o.if_contains("params"); params && !params->is_null()) {
        if (!params->is_object()) {
            return invalid(kInvalidRequest, "Invalid Request: \"params\" must be an object", in.id);
        }
        in.params = params->as_object();
    }
    return in;
}

boost::json::object resultMessage(const boost::json::value& id, boost::json::value result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

boost::json::object errorMessage(const boost::json::value& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

boost::json::object notificationMessage(std::string_view method, boost::json::object params) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

bool MessageWriter::write(const boost::json::object& message) {
    // The serializer escapes every control character, so the text holds no
    // newline of its own.
    std::string line = json::serialize(message);
    line += '\n';
    std::lock_guard lock(m_mutex);
    if (m_broken) return false;
    // The first failed writeAll marks the stream broken for good. Holding the lock across the
    // check, the write and the mark keeps lines from different threads from interleaving.
    if (!base::writeAll(m_fd, line.data(), line.size()).ok()) m_broken = true;
    return !m_broken;
}

}  // namespace vestrane::mcp
