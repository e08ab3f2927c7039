// Bytes from the app: fed as the answer stream of one connection while the
// socket client runs the handshake and every request in turn, and decoded
// directly into each answer record.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "fuzz_common.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "session/session.h"
#include "socket/client.h"

namespace {

using namespace vestrane;

// Writes everything it can, then ends the stream in this direction only, so
// that the client's reads see end-of-file while its requests still go out.
// A client that stops reading closes its end, which ends a blocked write.
void feed(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
}

const session::Session& fixedSession() {
    static const session::Session s = [] {
        session::Session out;
        out.ID = "00000000-0000-4000-8000-000000000000";
        out.PID = 4242;
        out.Executable = "/usr/bin/fuzz";
        out.Args = {"list"};
        out.Name = "fuzz";
        out.SetAgent("agent-id", "agent-secret");
        return out;
    }();
    return s;
}

template <class T>
void decodeDirect(std::string_view bytes) {
    (void)json::decode<T>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    decodeDirect<protocol::HandshakeAckMessage>(bytes);
    decodeDirect<protocol::ListSecretsResultMessage>(bytes);
    decodeDirect<protocol::GetSecretResultMessage>(bytes);
    decodeDirect<protocol::GetSecretBlobsResultMessage>(bytes);
    decodeDirect<protocol::AddSecretResultMessage>(bytes);
    decodeDirect<protocol::TypeOnly>(bytes);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::fail("socketpair");
    const int appEnd = fds[1];
    // Most inputs fit the socket buffer; a thread is needed only for the rest.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::send(appEnd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::thread writer;
    if (rest.empty()) {
        ::shutdown(appEnd, SHUT_WR);
    } else {
        writer = std::thread(feed, appEnd, rest);
    }
    {
        socket::Client client{base::Fd(fds[0])};
        // Each call reads on from where the previous one stopped, so a stream
        // of several frames reaches every answer path.
        (void)client.handshakeWithAck(fixedSession());
        protocol::ListOpts opts;
        opts.Reason = "fuzz";
        opts.Tags = {"a"};
        opts.Limit = 10;
        (void)client.ListSecrets(opts);
        protocol::SecretQuery query;
        query.Name = "n";
        (void)client.GetSecret(query, "fuzz");
        (void)client.GetSecretBlobs("id", std::vector<std::string>{"k"}, "fuzz");
        (void)client.AddSecret(protocol::AddSecretHint{"app", "name"});
        (void)client.Close();
    }
    if (writer.joinable()) writer.join();
    ::close(appEnd);
    return 0;
}
