// vestrane-mock-relay: a relay backend for tests, demos and scripts. It
// files auth requests, answers their polls by a fixed policy and seals
// approved results from a vault fixture to the requester's key.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/vault.h"
#include "relay.h"
#include "server.h"

namespace {

using namespace vestrane;

// The same text is printed for --help and appended to every usage error.
constexpr const char* kUsage = R"(Usage: vestrane-mock-relay [options]

Options:
  --port N             listen on 127.0.0.1:N (default 0: any free port)
  --prefix PATH        serve the API under PATH (e.g. /relay)
  --vault FILE         vault fixture JSON (default: the built-in vault)
  --vault-id ID        accept only auth requests for vault ID
  --policy POLICY      approve | deny | expire | pending | approve-after:N |
                       status:TEXT | error:CODE[:TEXT]   (default approve)
  --record FILE        append one JSON line per received request to FILE
  --tls-cert FILE      serve HTTPS with this PEM certificate chain
  --tls-key FILE       and this PEM private key
  --fault NAME         reset | stall-headers | stall | endless-body | html-500 |
                       empty-body | trailing-text | garbage-payload | wrong-key |
                       missing-payload | not-json-payload | empty-request-id
  --fault-on SCOPE     any | create | poll: requests a transport fault hits
                       (default any; poll for endless-body)
  --redirect-to URL    answer every request with a 307 to the same path
                       under URL (e.g. http://127.0.0.1:40124)
  --help               show this help

The first line on standard output is "listening on http://127.0.0.1:PORT"
(https with TLS). One log line per request goes to standard error.
)";

// Runtime failures, such as a bad vault file or a failed listen, exit with status 1 unless a code
// is given.
[[noreturn]] void fail(const std::string& msg, int code = 1) {
    std::cerr << "vestrane-mock-relay: " << msg << "\n";
    std::exit(code);
}

// Status 2 separates command-line errors from the runtime failures that fail reports with 1.
[[noreturn]] void usageError(const std::string& msg) {
    std::cerr << "vestrane-mock-relay: " << msg << "\n\n" << kUsage;
    std::exit(2);
}

// scopeGiven records an explicit --fault-on, so the fault's own default scope applies only when
// none was given.
struct Args {
    mock::RelayOptions relay;
    mock::ServerOptions server;
    std::string vaultFile;
    bool scopeGiven = false;
};

// Every option except --help takes the next argument as its value. Options may repeat, and the
// last one wins. Any parse error exits the process instead of returning.
Args parseArgs(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        // A flag at the very end with no value is an error, even when the flag is unknown.
        if (i + 1 >= argc) usageError("missing value for " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--port") {
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must be digits that fit in 0 to 65535, so "8080x", "-1" and "70000"
            // are all rejected.
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
                usageError("invalid port \"" + value + "\"");
            }
            a.server.port = static_cast<std::uint16_t>(port);
        } else if (flag == "--prefix") {
            a.relay.prefix = mock::normalizePrefix(value);
        } else if (flag == "--vault") {
            a.vaultFile = value;
        } else if (flag == "--vault-id") {
            a.relay.vaultID = value;
        } else if (flag == "--policy") {
            auto p = mock::Policy::parse(value);
            if (!p) usageError(p.error().text());
            a.relay.policy = *p;
        } else if (flag == "--record") {
            a.server.recordPath = value;
        } else if (flag == "--tls-cert") {
            a.server.tlsCert = value;
        } else if (flag == "--tls-key") {
            a.server.tlsKey = value;
        } else if (flag == "--fault") {
            auto f = mock::parseFault(value);
            if (!f) usageError(f.error().text());
            // One fault goes to both layers: the server acts on transport faults and the relay on
            // content faults.
            a.relay.fault = a.server.fault = *f;
        } else if (flag == "--redirect-to") {
            a.relay.redirectTo = value;
        } else if (flag == "--fault-on") {
            auto s = mock::parseFaultScope(value);
            if (!s) usageError(s.error().text());
            a.server.faultScope = *s;
            a.scopeGiven = true;
        } else {
            usageError("unknown option " + std::string(flag));
        }
    }
    // This runs after the loop, so --fault-on may come before or after --fault. With --fault
    // endless-body alone, the scope becomes poll.
    if (!a.scopeGiven) a.server.faultScope = mock::defaultScope(a.server.fault);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Args args = parseArgs(argc, argv);

    // Every thread inherits this mask, so the signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE turns writes to a closed peer into write errors instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Without --vault the built-in fixture is used. A bad file ends the process before anything
    // listens.
    auto vault = args.vaultFile.empty() ? base::Result<mock::Vault>(mock::Vault::builtin())
                                        : mock::Vault::loadFile(args.vaultFile);
    if (!vault) fail(vault.error().text());
    // The relay lives on main's stack, and main ends only through _Exit, so it outlives every
    // server thread.
    mock::Relay relay(std::move(args.relay), std::move(*vault));

    auto server = mock::Server::listen(std::move(args.server), relay);
    if (!server) fail(server.error().text());

    // The port is read back from the bound socket, so with --port 0 this shows the port actually
    // chosen. The flush makes the line visible at once, even when stdout is a pipe.
    std::printf("listening on %s://127.0.0.1:%u\n", (*server)->tls() ? "https" : "http",
                static_cast<unsigned>((*server)->port()));
    std::fflush(stdout);

    // run never returns, so it gets its own detached thread, and main stays free to wait for a
    // stop signal.
    std::thread([s = server->get()] { s->run(); }).detach();

    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives. The blocked mask keeps the signal pending for
    // sigwait instead of letting its default action run.
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "vestrane-mock-relay: stopping on signal %d\n", sig);
    std::fflush(nullptr);
    // Connection threads may be parked in a stall fault or a blocking read;
    // ending the process is the only clean way to stop them.
    std::_Exit(0);
}
