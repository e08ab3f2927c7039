// The relay's HTTP(S) side: a loopback listener with one thread per
// connection, keep-alive, request recording and the transport faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "relay.h"

namespace vestrane::mock {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string tlsCert;     // PEM files; both set means HTTPS
    std::string tlsKey;
    std::string recordPath;  // append one JSON line per request when set
    Fault fault = Fault::None;
    FaultScope faultScope = FaultScope::Any;
};

class Server {
public:
    // Binds 127.0.0.1 and loads the TLS files; nothing is accepted until run().
    static base::Result<std::unique_ptr<Server>> listen(ServerOptions opts, Relay& relay);
    ~Server();

    std::uint16_t port() const;
    bool tls() const;

    // Accepts connections until the process ends.
    [[noreturn]] void run();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vestrane::mock
