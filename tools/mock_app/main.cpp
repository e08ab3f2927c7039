// vestrane-mock-app: a stand-in for the desktop app on the local socket.
//
// It serves a vault from a JSON fixture, answers every request at once unless
// told to wait, and can misbehave in chosen ways so that the client's error
// paths can be exercised end to end. See README.md for the options.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/heap.h"
#include "base/io.h"
#include "base/quote.h"
#include "common/vault.h"
#include "protocol/framing.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace {

using namespace vestrane;
using namespace vestrane::protocol;

constexpr const char* kProg = "vestrane-mock-app";

enum class Mode { Approve, Deny, Timeout };

enum class Fault {
    None,
    HandshakeWrongType,
    NoHandshakeReply,
    CloseOnHandshake,
    CloseMidFrame,
    OversizedFrame,
    NonJson,
    UnknownType,
    WrongResult,
    EmptyObject,
    KillWhileDeciding,
};

// Where a reply fault strikes: the handshake's answer or the first request's.
enum class FaultAt { Handshake, Request };

struct FaultName {
    std::string_view name;
    Fault fault;
};

constexpr FaultName kFaults[] = {
    {"handshake-wrong-type", Fault::HandshakeWrongType},
    {"no-handshake-reply", Fault::NoHandshakeReply},
    {"close-on-handshake", Fault::CloseOnHandshake},
    {"close-mid-frame", Fault::CloseMidFrame},
    {"oversized-frame", Fault::OversizedFrame},
    {"non-json", Fault::NonJson},
    {"unknown-type", Fault::UnknownType},
    {"wrong-result", Fault::WrongResult},
    {"empty-object", Fault::EmptyObject},
    {"kill-while-deciding", Fault::KillWhileDeciding},
};

struct Options {
    std::string socketPath;
    std::string vaultFile;
    std::optional<std::string> serverVersion;
    bool locked = false;
    Mode mode = Mode::Approve;
    std::int64_t pending = 0;
    std::int64_t delayMs = 0;
    std::string recordFile;
    std::string pidFile;
    Fault fault = Fault::None;
    FaultAt faultAt = FaultAt::Request;
};

constexpr const char* kUsage =
    "Usage: vestrane-mock-app --socket PATH [options]\n"
    "\n"
    "Options:\n"
    "  --socket PATH          Unix socket to listen on (required)\n"
    "  --vault FILE           vault fixture (JSON); default: a small built-in vault\n"
    "  --server-version V     version reported in the handshake answer\n"
    "  --locked               report the vault as locked and refuse data requests\n"
    "  --mode MODE            approve (default), deny or timeout\n"
    "  --pending N            interim frames sent before each result\n"
    "  --delay-ms N           wait before each result\n"
    "  --record FILE          append every received frame payload, one per line\n"
    "  --pid-file FILE        write the process ID once listening\n"
    "  --fault NAME           misbehave: handshake-wrong-type, no-handshake-reply,\n"
    "                         close-on-handshake, close-mid-frame, oversized-frame,\n"
    "                         non-json, unknown-type, wrong-result, empty-object,\n"
    "                         kill-while-deciding\n"
    "  --fault-at STAGE       request (default) or handshake: where close-mid-frame,\n"
    "                         oversized-frame, non-json, unknown-type and empty-object strike\n";

[[noreturn]] void usageError(const std::string& msg) {
    std::cerr << kProg << ": " << msg << "\n\n" << kUsage;
    std::exit(2);
}

std::int64_t parseCount(const std::string& flag, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0) {
        usageError(flag + " wants a non-negative integer, got " + base::quote(text));
    }
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (arg == "--locked") {
            o.locked = true;
            continue;
        }
        if (i + 1 >= argc) usageError("missing value for " + arg);
        const std::string val = argv[++i];
        if (arg == "--socket") {
            o.socketPath = val;
        } else if (arg == "--vault") {
            o.vaultFile = val;
        } else if (arg == "--server-version") {
            o.serverVersion = val;
        } else if (arg == "--mode") {
            if (val == "approve") {
                o.mode = Mode::Approve;
            } else if (val == "deny") {
                o.mode = Mode::Deny;
            } else if (val == "timeout") {
                o.mode = Mode::Timeout;
            } else {
                usageError("unknown mode " + base::quote(val));
            }
        } else if (arg == "--pending") {
            o.pending = parseCount(arg, val);
        } else if (arg == "--delay-ms") {
            o.delayMs = parseCount(arg, val);
        } else if (arg == "--record") {
            o.recordFile = val;
        } else if (arg == "--pid-file") {
            o.pidFile = val;
        } else if (arg == "--fault") {
            bool found = false;
            for (const auto& f : kFaults) {
                if (f.name == val) {
                    o.fault = f.fault;
                    found = true;
                }
            }
            if (!found) usageError("unknown fault " + base::quote(val));
        } else if (arg == "--fault-at") {
            if (val == "request") {
                o.faultAt = FaultAt::Request;
            } else if (val == "handshake") {
                o.faultAt = FaultAt::Handshake;
            } else {
                usageError("unknown fault stage " + base::quote(val));
            }
        } else {
            usageError("unknown option " + arg);
        }
    }
    if (o.socketPath.empty()) usageError("--socket is required");
    return o;
}

// Everything the connection threads share.
struct Server {
    Server(Options o, mock::Vault v) : opts(std::move(o)), vault(std::move(v)) {}

    Options opts;
    mock::Vault vault;
    int recordFd = -1;
    std::mutex recordMu;
    std::mutex logMu;
};

// Appends one received payload to the record file, flushed before the answer
// goes out so a test reading the file after the exchange sees it.
void record(Server& srv, std::string_view payload) {
    if (srv.recordFd < 0) return;
    std::string line(payload);
    line += '\n';
    std::lock_guard lock(srv.recordMu);
    (void)base::writeAll(srv.recordFd, line.data(), line.size());
}

// One line per request. Never the agent secret, never a value.
void logLine(Server& srv, const std::string& line) {
    std::lock_guard lock(srv.logMu);
    const std::string out = std::string(kProg) + ": " + line + "\n";
    (void)base::writeAll(STDERR_FILENO, out.data(), out.size());
}

bool sendRaw(int fd, std::string_view bytes) { return base::writeAll(fd, bytes.data(), bytes.size()).ok(); }

bool sendPayload(int fd, std::string_view payload) { return writeFramePayload(fd, payload).ok(); }

template <class T>
bool send(int fd, const T& record) {
    return WriteFrame(fd, record).ok();
}

// Blocks until the client closes its end (or the read fails).
void waitForClose(int fd) {
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0 && errno != EINTR) return;
    }
}

// Sends the reply fault chosen with --fault, if it is one. Returns true when
// the connection is finished with.
bool sendReplyFault(int fd, Fault fault) {
    switch (fault) {
        case Fault::CloseMidFrame: {
            const char header[4] = {0, 0, 0, 100};
            sendRaw(fd, std::string_view(header, 4));
            sendRaw(fd, "{\"type\":\"g");
            return true;
        }
        case Fault::OversizedFrame: {
            const char header[4] = {'\xff', '\xff', '\xff', '\xff'};
            sendRaw(fd, std::string_view(header, 4));
            waitForClose(fd);
            return true;
        }
        case Fault::NonJson:
            sendPayload(fd, "not json");
            waitForClose(fd);
            return true;
        case Fault::UnknownType:
            sendPayload(fd, "{\"type\":\"bogus\"}");
            waitForClose(fd);
            return true;
        case Fault::EmptyObject:
            sendPayload(fd, "{}");
            waitForClose(fd);
            return true;
        default:
            return false;
    }
}

struct Interim {
    std::string Type;
    std::string RequestID;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &Interim::Type), field("request_id", &Interim::RequestID));
    }
};

// What every request shares, read before the request is routed.
struct RequestHead {
    std::string Type;
    std::string RequestID;
    std::string Reason;
    static constexpr auto jsonFields() {
        return std::make_tuple(field("type", &RequestHead::Type), field("request_id", &RequestHead::RequestID),
                               field("reason", &RequestHead::Reason));
    }
};

// A result of the wrong operation, as a confused app might send it.
std::string wrongResult(std::string_view requestType, const std::string& requestId) {
    std::string_view type = ListSecretsResultMessage::kType;
    if (requestType == ListSecretsRequest::kType) {
        type = GetSecretResultMessage::kType;
    } else if (requestType == GetSecretBlobsRequest::kType) {
        type = AddSecretResultMessage::kType;
    } else if (requestType == AddSecretRequest::kType) {
        type = GetSecretBlobsResultMessage::kType;
    }
    return encode(Interim{std::string(type), requestId});
}

struct Operation {
    std::string_view request;
    std::string_view interim;
};

template <class Req>
constexpr Operation operation() {
    return {Req::kType, Req::kPendingType};
}

constexpr Operation kOperations[] = {
    operation<ListSecretsRequest>(),
    operation<GetSecretRequest>(),
    operation<GetSecretBlobsRequest>(),
    operation<AddSecretRequest>(),
};

// Decodes the request as `Req`, then answers it with the vault operation `op`
// unless the mode refuses it. Returns the encoded result, or nothing when the
// request doesn't decode.
template <class Req, class Op>
std::optional<std::string> answer(Server& srv, std::string_view payload, Op op) {
    auto req = decode<Req>(payload);
    if (!req) {
        logLine(srv, "unreadable request: " + req.error().text());
        return std::nullopt;
    }

    using Res = decltype(op(*req));
    switch (srv.opts.mode) {
        case Mode::Deny:
            return encode(mock::errorResult<Res>(req->RequestID, kCodeUserDenied, "request denied by user"));
        case Mode::Timeout:
            return encode(mock::errorResult<Res>(req->RequestID, kCodeTimeout, "approval timed out"));
        case Mode::Approve:
            break;
    }
    return encode(op(*req));
}

std::optional<std::string> answerRequest(Server& srv, std::string_view type, std::string_view payload) {
    auto& v = srv.vault;
    if (type == ListSecretsRequest::kType) {
        return answer<ListSecretsRequest>(srv, payload, [&](const auto& r) { return v.list(r); });
    }
    if (type == GetSecretRequest::kType) {
        return answer<GetSecretRequest>(srv, payload, [&](const auto& r) { return v.get(r); });
    }
    if (type == GetSecretBlobsRequest::kType) {
        return answer<GetSecretBlobsRequest>(srv, payload, [&](const auto& r) { return v.getBlobs(r); });
    }
    return answer<AddSecretRequest>(srv, payload, [&](const auto& r) { return v.add(r); });
}

void serveConnection(Server& srv, base::Fd conn) {
    const int fd = conn.get();
    const Options& o = srv.opts;

    auto hello = ReadFrame(fd);
    if (!hello) return;
    record(srv, *hello);
    auto hs = decode<HandshakeMessage>(*hello);
    const std::string agent = hs && hs->Agent ? hs->Agent->Name : "";
    logLine(srv, "handshake agent=" + base::quote(agent));

    switch (o.fault) {
        case Fault::HandshakeWrongType:
            sendPayload(fd, "{\"type\":\"error\"}");
            waitForClose(fd);
            return;
        case Fault::NoHandshakeReply:
            waitForClose(fd);
            return;
        case Fault::CloseOnHandshake:
            return;
        default:
            break;
    }
    if (o.faultAt == FaultAt::Handshake && sendReplyFault(fd, o.fault)) return;
    if (!hs || hs->Type != HandshakeMessage::kType) {
        sendPayload(fd, "{\"type\":\"error\"}");
        return;
    }
    if (!send(fd, srv.vault.handshakeAck())) return;

    while (true) {
        auto payload = ReadFrame(fd);
        if (!payload) return;
        record(srv, *payload);
        auto head = decode<RequestHead>(*payload);
        if (!head) {
            logLine(srv, "unreadable request: " + head.error().text());
            return;
        }
        logLine(srv, head->Type + " reason=" + base::quote(head->Reason) + " agent=" + base::quote(agent));
        const Operation* op = nullptr;
        for (const auto& candidate : kOperations) {
            if (candidate.request == head->Type) op = &candidate;
        }
        if (op == nullptr) {
            logLine(srv, "unknown request type " + base::quote(head->Type));
            sendPayload(fd, "{\"type\":\"error\"}");
            return;
        }
        const std::string& id = head->RequestID;

        if (o.faultAt == FaultAt::Request && sendReplyFault(fd, o.fault)) return;
        if (o.fault == Fault::KillWhileDeciding) {
            send(fd, Interim{std::string(op->interim), id});
            return;
        }

        auto result = answerRequest(srv, head->Type, *payload);
        if (!result) return;
        for (std::int64_t i = 0; i < o.pending; ++i) {
            if (!send(fd, Interim{std::string(op->interim), id})) return;
        }
        if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
        if (o.fault == Fault::WrongResult) {
            if (!sendPayload(fd, wrongResult(head->Type, id))) return;
            continue;
        }
        if (!sendPayload(fd, *result)) return;
    }
}

std::string g_socketPath;
std::string g_pidFile;

void cleanupFiles() {
    ::unlink(g_socketPath.c_str());
    if (!g_pidFile.empty()) ::unlink(g_pidFile.c_str());
}

[[noreturn]] void fail(const std::string& msg) {
    std::cerr << kProg << ": " << msg << "\n";
    std::exit(1);
}

base::Fd listenOn(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) fail("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) fail(base::Error::fromErrno("socket", errno).text());
    // A socket file left by an earlier run that died would make bind fail.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        fail(base::Error::fromErrno("bind " + path, errno).text());
    }
    if (::listen(fd.get(), 128) != 0) fail(base::Error::fromErrno("listen", errno).text());
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    // Large answers are built and dropped again for every request.
    base::tuneHeap(base::HeapUse::SharedByThreads);
    Options opts = parseOptions(argc, argv);

    auto vault = [&]() -> mock::Vault {
        if (opts.vaultFile.empty()) return mock::Vault::builtin();
        auto loaded = mock::Vault::loadFile(opts.vaultFile);
        if (!loaded) fail(loaded.error().text());
        return std::move(*loaded);
    }();
    if (opts.serverVersion) vault.setServerVersion(*opts.serverVersion);
    if (opts.locked) vault.setLocked(true);

    Server srv(std::move(opts), std::move(vault));
    if (!srv.opts.recordFile.empty()) {
        srv.recordFd = ::open(srv.opts.recordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (srv.recordFd < 0) fail(base::Error::fromErrno("open " + srv.opts.recordFile, errno).text());
    }

    // Signals are taken by one thread with sigwait; every other thread
    // inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    g_socketPath = srv.opts.socketPath;
    base::Fd listener = listenOn(g_socketPath);
    std::atexit(cleanupFiles);

    if (!srv.opts.pidFile.empty()) {
        g_pidFile = srv.opts.pidFile;
        const std::string pid = std::to_string(::getpid()) + "\n";
        base::Fd pf(::open(g_pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!pf.valid() || !base::writeAll(pf.get(), pid.data(), pid.size()).ok()) {
            fail(base::Error::fromErrno("write " + g_pidFile, errno).text());
        }
    }

    std::thread([stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        cleanupFiles();
        // Connection threads may be mid-exchange; nothing of theirs needs
        // unwinding, so leave without running destructors under them.
        std::_Exit(0);
    }).detach();

    std::cout << "ready" << std::endl;

    while (true) {
        const int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            fail(base::Error::fromErrno("accept", errno).text());
        }
        std::thread(serveConnection, std::ref(srv), base::Fd(c)).detach();
    }
}
