/*
 * Serves the Relay on a loopback TCP listener, optionally behind TLS. listen sets up the TLS
 * context, the append-only record file and the acceptor. run then accepts forever and gives each
 * connection a detached thread, which runs handleConnection and serve to read HTTP/1.1 requests in
 * a keep-alive loop. Each request is recorded, then either carried out as a transport fault or
 * passed to Relay::handle, and logged with its outcome. Connection threads hold a raw pointer to
 * Impl, so the Server must outlive them.
 */
#include "server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "base/io.h"
#include "base/quote.h"
#include "json/json.h"

namespace vestrane::mock {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Filing bodies are small; anything bigger is a client bug worth noticing.
constexpr std::size_t kMaxBody = 1 << 20;

constexpr std::string_view kHtml500 =
    "<html>\r\n<head><title>500 Internal Server Error</title></head>\r\n"
    "<body>\r\n<center><h1>500 Internal Server Error</h1></center>\r\n</body>\r\n</html>\r\n";

constexpr std::string_view kTrailingText = "\nthis text follows the JSON value\n";

[[noreturn]] void stallForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Names only the faults the server carries out itself. None, TrailingText and the content faults
// give null, which is what isTransportFault tests.
const char* faultName(Fault f) {
    switch (f) {
        case Fault::Reset:
            return "reset";
        case Fault::StallHeaders:
            return "stall-headers";
        case Fault::Stall:
            return "stall";
        case Fault::EndlessBody:
            return "endless-body";
        case Fault::Html500:
            return "html-500";
        case Fault::EmptyBody:
            return "empty-body";
        default:
            return nullptr;
    }
}

// Chunk sizes are written in hex, as chunked encoding requires; 0x10000 gives "10000".
std::string hexSize(std::size_t n) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

bool isTransportFault(Fault f) { return faultName(f) != nullptr; }

void writeStderr(const std::string& line) { (void)base::writeAll(STDERR_FILENO, line.data(), line.size()); }

}  // namespace

// Every connection thread shares this state. The relay locks its own map, recordMu serialises
// writes to the record file, and opts and tlsCtx are only read once listen has returned.
struct Server::Impl {
    ServerOptions opts;
    Relay& relay;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<ssl::context> tlsCtx;
    base::Fd recordFd;
    std::mutex recordMu;

    Impl(ServerOptions o, Relay& r) : opts(std::move(o)), relay(r) {}

    void record(const http::request<http::string_body>& req);
    void log(std::string_view method, std::string_view target, std::string_view outcome, const LogInfo& info);
    bool faultApplies(std::string_view target) const;
    template <class Stream>
    void serve(Stream& stream);
    void handleConnection(tcp::socket sock);
};

void Server::Impl::record(const http::request<http::string_body>& req) {
    // Without --record nothing is written. Each request becomes one JSON object on its own line,
    // with content_type null when the header is absent and the body copied as received.
    if (!recordFd.valid()) return;
    json::JsonWriter w;
    w.beginObject();
    w.key("method");
    w.string(std::string_view(req.method_string()));
    w.key("path");
    w.string(std::string_view(req.target()));
    w.key("content_type");
    if (auto it = req.find(http::field::content_type); it != req.end()) {
        w.string(std::string_view(it->value()));
    } else {
        w.null();
    }
    w.key("body");
    w.string(req.body());
    w.endObject();
    std::string line = w.take();
    line += '\n';
    // The lock covers only the write, so whole lines from parallel connections do not interleave.
    // A failed write is reported on stderr and the request goes on.
    std::lock_guard lock(recordMu);
    if (auto s = base::writeAll(recordFd.get(), line.data(), line.size()); !s) {
        writeStderr("vestrane-mock-relay: record: " + s.error().text() + "\n");
    }
}

// One line per request. The agent's secret and result values never reach
// it: only the request type, the reason and the agent's name are shown.
void Server::Impl::log(std::string_view method, std::string_view target, std::string_view outcome,
                       const LogInfo& info) {
    std::string line = "vestrane-mock-relay: ";
    line.append(method).append(" ").append(base::quote(target)).append(" -> ").append(outcome);
    if (!info.requestType.empty()) line.append(" request_type=").append(base::quote(info.requestType));
    if (!info.reason.empty()) line.append(" reason=").append(base::quote(info.reason));
    if (!info.agentName.empty()) line.append(" agent_name=").append(base::quote(info.agentName));
    line += '\n';
    writeStderr(line);
}

bool Server::Impl::faultApplies(std::string_view target) const {
    // TrailingText is not counted as a transport fault here, so no scope limits it; serve's
    // default branch applies it to every 2xx relay answer.
    if (!isTransportFault(opts.fault)) return false;
    switch (opts.faultScope) {
        case FaultScope::Any:
            return true;
        case FaultScope::Create:
            // Scope is judged by the relay's own route, so with a prefix only prefixed API paths
            // count.
            return relay.route(target) == Route::Create;
        case FaultScope::Poll:
            return relay.route(target) == Route::Poll;
    }
    return false;
}

template <class Stream>
void Server::Impl::serve(Stream& stream) {
    beast::flat_buffer buf;
    for (;;) {
        // Each request gets a fresh parser, while buf persists across the loop, so bytes read past
        // one request serve the next.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBody);
        beast::error_code ec;
        http::read_header(stream, buf, parser, ec);
        // Any read error, including the peer closing between requests, ends the connection without
        // a log line.
        if (ec) return;
        // Clients hold back larger bodies until told to go on; answering at
        // once saves them the wait for their own timeout.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
            http::write(stream, cont, ec);
            if (ec) return;
        }
        // A request without a body is already done after its header.
        if (!parser.is_done()) http::read(stream, buf, parser, ec);
        if (ec) return;
        const auto& req = parser.get();
        const std::string method(req.method_string());
        const std::string target(req.target());
        // Every complete request is recorded before faults or routing, so faulted requests appear
        // in the record too.
        record(req);

        HttpReply reply;
        LogInfo info;
        // Faults outside their scope become Fault::None, and the request is answered normally.
        const Fault fault = faultApplies(target) ? opts.fault : Fault::None;
        switch (fault) {
            case Fault::Reset: {
                log(method, target, "fault reset", info);
                auto& sock = beast::get_lowest_layer(stream);
                // Zero linger makes close drop the connection with a reset instead of an orderly
                // close, after the whole request has been read.
                sock.set_option(net::socket_base::linger(true, 0), ec);
                sock.close(ec);
                return;
            }
            case Fault::Stall:
                log(method, target, "fault stall", info);
                // stallForever never returns, so there is no fall-through into the next case.
                stallForever();
            case Fault::StallHeaders: {
                log(method, target, "fault stall-headers", info);
                static constexpr std::string_view kHead =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n";
                net::write(stream, net::buffer(kHead.data(), kHead.size()), ec);
                stallForever();
            }
            case Fault::EndlessBody: {
                log(method, target, "fault endless-body", info);
                // An unterminated JSON string keeps a reader waiting for more.
                static constexpr std::string_view kOpen = "{\"status\":\"pending\",\"padding\":\"";
                std::string head =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
                head += hexSize(kOpen.size()) + "\r\n" + std::string(kOpen) + "\r\n";
                net::write(stream, net::buffer(head), ec);
                // As fast as the client reads: a reader without a bound
                // runs out of memory long before any time limit.
                const std::string chunk = hexSize(0x10000) + "\r\n" + std::string(0x10000, 'x') + "\r\n";
                while (!ec) net::write(stream, net::buffer(chunk), ec);
                return;
            }
            case Fault::Html500:
                // Html500 and EmptyBody skip the relay entirely, so nothing is filed or polled and
                // info stays empty.
                reply = {500, std::string(kHtml500), "text/html"};
                break;
            case Fault::EmptyBody:
                reply = {200, {}};
                break;
            default:
                reply = relay.handle(method, target, req.body(), info);
                // Only 2xx relay answers get the trailing text; error answers are left as they
                // are.
                if (opts.fault == Fault::TrailingText && reply.status / 100 == 2) reply.body += kTrailingText;
                break;
        }
        log(method, target, std::to_string(reply.status), info);

        // The reply mirrors the request's HTTP version and keep-alive setting, and prepare_payload
        // sets Content-Length from the body.
        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        res.set(http::field::server, "vestrane-mock-relay");
        res.set(http::field::content_type, reply.contentType);
        if (!reply.location.empty()) res.set(http::field::location, reply.location);
        res.keep_alive(req.keep_alive());
        res.body() = std::move(reply.body);
        res.prepare_payload();
        http::write(stream, res, ec);
        // A write error or a request without keep-alive ends the loop; otherwise the next request
        // is read on the same connection.
        if (ec || !res.keep_alive()) return;
    }
}

void Server::Impl::handleConnection(tcp::socket sock) {
    beast::error_code ec;
    if (tlsCtx) {
        ssl::stream<tcp::socket> stream(std::move(sock), *tlsCtx);
        // A failed handshake is logged and drops the connection before any request is read or
        // recorded.
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) {
            writeStderr("vestrane-mock-relay: TLS handshake: " + ec.message() + "\n");
            return;
        }
        serve(stream);
        // Shutdown errors, such as after a reset fault has already closed the socket, are ignored
        // through ec.
        stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    } else {
        serve(sock);
        sock.shutdown(tcp::socket::shutdown_both, ec);
    }
}

base::Result<std::unique_ptr<Server>> Server::listen(ServerOptions opts, Relay& relay) {
    auto impl = std::make_unique<Impl>(std::move(opts), relay);
    const ServerOptions& o = impl->opts;

    // TLS is on when either file is given, and then both are required.
    if (!o.tlsCert.empty() || !o.tlsKey.empty()) {
        if (o.tlsCert.empty() || o.tlsKey.empty()) return base::Error("--tls-cert and --tls-key go together");
        impl->tlsCtx = std::make_unique<ssl::context>(ssl::context::tls_server);
        beast::error_code ec;
        impl->tlsCtx->use_certificate_chain_file(o.tlsCert, ec);
        if (ec) return base::Error("load TLS certificate " + o.tlsCert + ": " + ec.message());
        impl->tlsCtx->use_private_key_file(o.tlsKey, ssl::context::pem, ec);
        if (ec) return base::Error("load TLS key " + o.tlsKey + ": " + ec.message());
    }

    if (!o.recordPath.empty()) {
        // New files get mode 0600, and appending means successive runs add to one record.
        const int fd = ::open(o.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return base::Error::fromErrno("open record file " + o.recordPath, errno);
        impl->recordFd = base::Fd(fd);
    }

    beast::error_code ec;
    // Always the IPv4 loopback. Port 0 lets the system pick a free port, which port() then reads
    // back from the bound acceptor.
    const tcp::endpoint ep(net::ip::address_v4::loopback(), o.port);
    impl->acceptor.open(ep.protocol(), ec);
    // Each step runs only if the previous one succeeded, and the first error is reported with the
    // address.
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Error("listen on 127.0.0.1:" + std::to_string(o.port) + ": " + ec.message());
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Server::~Server() = default;

std::uint16_t Server::port() const { return m_impl->acceptor.local_endpoint().port(); }
bool Server::tls() const { return m_impl->tlsCtx != nullptr; }

void Server::run() {
    for (;;) {
        beast::error_code ec;
        tcp::socket sock(m_impl->ioc);
        // Accepts synchronously on the calling thread, so run never returns.
        m_impl->acceptor.accept(sock, ec);
        if (ec) {
            writeStderr("vestrane-mock-relay: accept: " + ec.message() + "\n");
            // Out of descriptors or similar: give the connections time to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // The socket moves into its thread, which owns the connection from then on; the thread is
        // detached and never joined.
        std::thread([impl = m_impl.get(), s = std::move(sock)]() mutable { impl->handleConnection(std::move(s)); })
            .detach();
    }
}

}  // namespace vestrane::mock
