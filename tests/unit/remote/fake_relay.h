// A tiny HTTP/1.1 server on 127.0.0.1 for the relay client's tests: it
// records every request and answers each from a handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vestrane::remote::testing {

class FakeRelay {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Reply {
        Reply(int status_ = 200, std::string body_ = {}, std::chrono::milliseconds delay_ = {},
              std::vector<std::string> headers_ = {})
            : status(status_), body(std::move(body_)), delay(delay_), headers(std::move(headers_)) {}
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // before the reply is sent
        std::vector<std::string> headers;    // extra "Name: value" lines
    };
    // Answers the `index`th request (counting from 0).
    using Handler = std::function<Reply(const Request& req, std::size_t index)>;

    explicit FakeRelay(Handler handler) : m_handler(std::move(handler)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("fake relay: cannot listen");
        }
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    // Replies in order; the last one repeats once the script runs out.
    explicit FakeRelay(std::vector<Reply> script)
        : FakeRelay([script = std::move(script)](const Request&, std::size_t i) {
              return script.empty() ? Reply{500, "{}"} : script[std::min(i, script.size() - 1)];
          }) {}

    ~FakeRelay() {
        {
            std::lock_guard lock(m_mu);
            m_stop = true;
        }
        m_cv.notify_all();
        m_acceptor.join();
        for (auto& t : m_conns) t.join();
        ::close(m_listen);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mu);
        return m_requests;
    }

private:
    bool stopping() const {
        std::lock_guard lock(m_mu);
        return m_stop;
    }

    void acceptLoop() {
        while (!stopping()) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            m_conns.emplace_back([this, c] {
                serve(c);
                ::close(c);
            });
        }
    }

    // Appends what the peer sent; false at its end or when stopping.
    bool readMore(int c, std::string& buf) {
        while (!stopping()) {
            pollfd p{c, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r == 0) continue;
            if (r < 0) return false;
            char tmp[65536];
            const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            buf.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    static bool sendAll(int c, const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int c) {
        std::string buf;
        for (;;) {
            std::size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (!readMore(c, buf)) return;
            }
            Request req;
            std::size_t lineEnd = buf.find("\r\n");
            const std::string first = buf.substr(0, lineEnd);
            const auto sp1 = first.find(' ');
            const auto sp2 = first.find(' ', sp1 + 1);
            req.method = first.substr(0, sp1);
            req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = lineEnd + 2;
            while (pos < end) {
                const std::size_t e = buf.find("\r\n", pos);
                const std::string line = buf.substr(pos, e - pos);
                pos = e + 2;
                const auto colon = line.find(':');
                std::string name = line.substr(0, colon);
                for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                req.headers[name] = value;
            }
            std::size_t bodyLen = 0;
            if (auto it = req.headers.find("content-length"); it != req.headers.end()) bodyLen = std::stoul(it->second);
            while (buf.size() < end + 4 + bodyLen) {
                if (!readMore(c, buf)) return;
            }
            req.body = buf.substr(end + 4, bodyLen);
            buf.erase(0, end + 4 + bodyLen);

            std::size_t index;
            {
                std::lock_guard lock(m_mu);
                index = m_requests.size();
                m_requests.push_back(req);
            }
            const Reply reply = m_handler(req, index);
            if (reply.delay.count() > 0) {
                std::unique_lock lock(m_mu);
                if (m_cv.wait_for(lock, reply.delay, [this] { return m_stop; })) return;
            }
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            for (const auto& h : reply.headers) out += h + "\r\n";
            out += "\r\n";
            out += reply.body;
            if (!sendAll(c, out)) return;
        }
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_conns;  // touched only by the acceptor, then by the destructor
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::vector<Request> m_requests;
};

}  // namespace vestrane::remote::testing
