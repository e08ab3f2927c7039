/*
 * Runs the protocol server. A reading thread parses input lines and answers most requests itself,
 * while tool calls are queued for one worker thread that runs them one at a time, and a timekeeper
 * thread enforces the approval timeout and sends progress notices. All three share the queue, the
 * current call and each call's flags under one mutex, and one condition variable wakes the worker
 * and the timekeeper on any change. A cancellation drops a queued call; for the running call it
 * sets the call's flag, cancels its client and signals its eventfd. The server ends when input
 * ends or a stop signal arrives; it then cancels the current call and joins both threads.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/io.h"
#include "mcp/jsonrpc.h"
#include "mcp/line_reader.h"
#include "mcp/tool_calls.h"
#include "mcp/tools.h"

namespace vestrane::mcp {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLatestRevision = "2025-11-25";
// The revisions a client may ask for. initialize echoes a listed one and otherwise answers with
// kLatestRevision.
constexpr std::string_view kRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

// Sent once, in the initialize result, as guidance for the client.
constexpr std::string_view kInstructions =
    "vestrane gives controlled use of secrets held in the vestrane app: values are used, never shown. Find secrets "
    "with list_secrets, see a secret's fields and their vestrane:// references with describe_secret, and run a "
    "program with values in its environment with run_with_secrets, whose output comes back with every sensitive "
    "value masked. A person approves each use in the app; when they deny a request, do not retry unless they ask "
    "you to.";

// One tools/call, shared by the thread that read it, the worker that runs
// it and the timekeeper. Members below `args` are guarded by the server's
// mutex.
struct Call {
    json::value id;
    // Kept only when it is a string or an integer; without it no progress notices are sent for the
    // call.
    std::optional<json::value> progressToken;
    ToolArgs args;

    // canceled comes from the client or from shutdown and suppresses the answer.
    bool canceled = false;
    // Set by the timekeeper. It only stops the client, so the tool still returns and its result is
    // still sent.
    bool timedOut = false;
    // Published so that cancelLocked and keepTime can cancel the connection from other threads.
    protocol::SecretClient* client = nullptr;  // while open
    // Set from just before connecting until the client closes or fails to open; the timeout and
    // the progress notices count from it.
    std::optional<Clock::time_point> waitingSince;
    std::optional<Clock::time_point> expiresAt;  // what the client says of its own limit
    // The first notice is due one progress interval after waiting starts.
    Clock::time_point nextProgress;
    std::int64_t progress = 0;
    std::string waitingFor;
    // Written by cancelLocked, so a tool blocked on descriptors can poll it to notice
    // cancellation.
    base::Fd cancelEvent;  // an eventfd, readable once canceled
};

class Server {
public:
    Server(const ServerOptions& options, int outFd) : m_options(options), m_out(outFd) {}

    // Reads on this thread until input ends or a stop arrives, then clears the queue and cancels
    // the current call under the mutex before waking both threads. The worker sees m_stopping and
    // returns, so each join waits at most for the running call to finish.
    void run(int inFd, int stopFd) {
        std::thread worker([this] { workLoop(); });
        std::thread keeper([this] { keepTime(); });
        readLoop(inFd, stopFd);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
            if (m_current) cancelLocked(*m_current);
        }
        m_wake.notify_all();
        worker.join();
        keeper.join();
    }

private:
    class Scope;

    // A read of zero bytes, or a read error other than EINTR or EAGAIN, is the end of input: the
    // unfinished last line is flushed and handled first. A poll error other than EINTR ends
    // reading without that flush. A negative stopFd polls input alone.
    void readLoop(int inFd, int stopFd) {
        LineReader reader;
        std::vector<LineReader::Line> lines;
        std::string buf(64 * 1024, '\0');
        for (;;) {
            pollfd fds[2] = {{inFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A stop signal wins over pending input, so lines not yet read are dropped.
            if (stopFd >= 0 && fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(inFd, buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                reader.finish(lines);
                handleLines(lines);
                return;
            }
            reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), lines);
            handleLines(lines);
        }
    }

    void handleLines(std::vector<LineReader::Line>& lines) {
        for (auto& line : lines) {
            // An over-long line's bytes, and so its id, were never kept, so its parse error
            // carries a null id.
            if (line.tooLong) {
                m_out.write(errorMessage(nullptr, kParseError,
                                         "Parse error: message of " + std::to_string(line.length) +
                                             " bytes or more; a message may be at most " +
                                             std::to_string(kMaxLineBytes) + " bytes"));
                continue;
            }
            handle(parseMessage(line.text));
        }
        lines.clear();
    }

    // Runs only on the reading thread, which is why m_initialized needs no lock.
    void handle(Incoming in) {
        switch (in.kind) {
            case Incoming::Kind::Invalid:
                m_out.write(errorMessage(in.id, in.errorCode, in.errorMessage));
                return;
            case Incoming::Kind::Response:
                return;  // this server asks nothing of the client
            case Incoming::Kind::Notification:
                if (in.method == "notifications/cancelled") cancelRequest(in.params);
                return;  // notifications/initialized and others need nothing
            case Incoming::Kind::Request:
                break;
        }
        const json::value& id = in.id;
        // ping and initialize are answered before initialization; every other request is refused
        // until it has happened.
        if (in.method == "ping") {
            m_out.write(resultMessage(id, json::object()));
        } else if (in.method == "initialize") {
            initialize(id, in.params);
        } else if (!m_initialized) {
            m_out.write(errorMessage(id, kInvalidRequest, "Invalid Request: send initialize first"));
        } else if (in.method == "tools/list") {
            m_out.write(resultMessage(id, json::object{{"tools", toolList()}}));
        } else if (in.method == "tools/call") {
            callTool(id, in.params);
        } else {
            m_out.write(errorMessage(id, kMethodNotFound, "Method not found: " + in.method));
        }
    }

    void initialize(const json::value& id, const json::object& params) {
        if (m_initialized) {
            m_out.write(errorMessage(id, kInvalidRequest, "Invalid Request: already initialized"));
            return;
        }
        // A protocolVersion that is missing, not a string or not listed falls back to
        // kLatestRevision.
        std::string_view revision = kLatestRevision;
        if (const json::value* asked = params.if_contains("protocolVersion"); asked && asked->is_string()) {
            for (auto r : kRevisions) {
                if (asked->as_string() == r) revision = r;
            }
        }
        m_initialized = true;
        m_out.write(resultMessage(
            id, json::object{{"protocolVersion", revision},
                             {"capabilities", json::object{{"tools", json::object{{"listChanged", false}}}}},
                             {"serverInfo", json::object{{"name", "vestrane"},
                                                         {"title", "vestrane secrets"},
                                                         {"version", m_options.version}}},
                             {"instructions", kInstructions}}));
    }

    // A missing name or unknown tool gets a JSON-RPC error, while bad arguments get a normal
    // result carrying a tool error. A valid call is queued with its own eventfd, and the worker
    // answers it later.
    void callTool(const json::value& id, const json::object& params) {
        const json::value* name = params.if_contains("name");
        if (!name || !name->is_string()) {
            m_out.write(errorMessage(id, kInvalidParams, "Invalid params: \"name\" must be the tool's name"));
            return;
        }
        const std::string tool(name->as_string());
        if (!knownTool(tool)) {
            m_out.write(errorMessage(id, kInvalidParams, "Unknown tool: " + tool));
            return;
        }
        // Absent or null arguments are parsed as an empty object.
        static const json::object kNone;
        const json::value* arguments = params.if_contains("arguments");
        if (arguments && !arguments->is_object() && !arguments->is_null()) {
            m_out.write(resultMessage(id, toolResultJSON(errorResult("Invalid arguments for " + tool +
                                                                     ": \"arguments\" must be an object"))));
            return;
        }
        // A failed parse gives an error whose text goes into the tool error result.
        auto args = parseArguments(tool, arguments && arguments->is_object() ? arguments->as_object() : kNone);
        if (!args) {
            m_out.write(resultMessage(
                id, toolResultJSON(errorResult("Invalid arguments for " + tool + ": " + args.error().text()))));
            return;
        }
        auto call = std::make_shared<Call>();
        call->id = id;
        call->args = std::move(*args);
        if (const json::value* meta = params.if_contains("_meta"); meta && meta->is_object()) {
            if (const json::value* token = meta->as_object().if_contains("progressToken");
                token && (token->is_string() || token->is_int64() || token->is_uint64())) {
                call->progressToken = *token;
            }
        }
        call->cancelEvent = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(call));
        }
        m_wake.notify_all();
    }

    // A queued call is removed and so never answered, the running call is canceled through
    // cancelLocked, and an unknown id is ignored. Ids compare as JSON values, so the string "1"
    // does not match the integer 1.
    void cancelRequest(const json::object& params) {
        const json::value* id = params.if_contains("requestId");
        if (!id) return;
        std::lock_guard lock(m_mutex);
        // One that has not started is simply dropped.
        auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const auto& c) { return c->id == *id; });
        if (queued != m_queue.end()) {
            m_queue.erase(queued);
            return;
        }
        if (m_current && m_current->id == *id) cancelLocked(*m_current);
        m_wake.notify_all();
    }

    // With the mutex held.
    void cancelLocked(Call& c) {
        // Acts once per call; any later cancel returns here.
        if (c.canceled) return;
        c.canceled = true;
        // Cancelling the client ends a wait on the app; the eventfd wakes whatever polls cancelFd.
        if (c.client) c.client->cancel();
        const std::uint64_t one = 1;
        (void)!::write(c.cancelEvent.get(), &one, sizeof one);
    }

    // Takes one call at a time. m_current is set under the same lock as the pop, so a cancellation
    // always finds the call either queued or current.
    void workLoop() {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                // Stopping wins over queued calls, which run() has cleared already.
                if (m_stopping) return;
                call = std::move(m_queue.front());
                m_queue.pop_front();
                m_current = call;
            }
            // Runs without the lock, so cancellations and the timekeeper can act while the tool
            // works.
            ToolResult result = runCall(*call);
            std::lock_guard lock(m_mutex);
            // Under the mutex, so that a cancellation either comes first and
            // no answer goes out, or comes too late and finds no call current.
            if (!call->canceled) m_out.write(resultMessage(call->id, toolResultJSON(result)));
            m_current.reset();
        }
    }

    ToolResult runCall(Call& call);

    // The approval timeout and the progress notifications of the call that
    // waits for the app.
    void keepTime() {
        // Each pass looks only at the current call. A call that has waited past the approval
        // timeout is marked timed out and its client canceled; otherwise due progress notices go
        // out one per pass, and the thread sleeps until the earlier of the deadline and the next
        // notice, or untimed while nothing waits.
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            std::optional<Clock::time_point> next;
            Call* c = m_current.get();
            if (c && c->waitingSince && !c->canceled && !c->timedOut) {
                const Clock::time_point now = Clock::now();
                const Clock::time_point deadline = *c->waitingSince + m_options.approvalTimeout;
                if (now >= deadline) {
                    c->timedOut = true;
                    if (c->client) c->client->cancel();
                    // Loops again, finds the call no longer eligible, and sleeps until the next
                    // notify.
                    continue;
                }
                next = deadline;
                if (c->progressToken) {
                    if (now >= c->nextProgress) {
                        sendProgress(*c, now, deadline);
                        // Advances from the previous due time, not from now. Example: with a 5 s
                        // interval and a wake 12 s into the wait, notices go out for 5 and 10 on
                        // consecutive passes, and the next is due at 15.
                        c->nextProgress += m_options.progressInterval;
                        continue;
                    }
                    next = std::min(deadline, c->nextProgress);
                }
            }
            if (next) {
                // An early or spurious wake does no harm, since each pass works from the clock
                // again.
                m_wake.wait_until(lock, *next);
            } else {
                m_wake.wait(lock);
            }
        }
    }

    // With the mutex held.
    void sendProgress(Call& c, Clock::time_point now, Clock::time_point deadline) {
        // The time left is counted to the earlier of the approval deadline and the expiry the app
        // reported, rounded up to whole seconds and shown as at least zero. Example: 4.2 s left
        // shows as 5 s.
        Clock::time_point ends = deadline;
        if (c.expiresAt && *c.expiresAt < ends) ends = *c.expiresAt;
        const auto left = std::chrono::ceil<std::chrono::seconds>(ends - now).count();
        std::string message = "Waiting for the person to approve in the vestrane app: " + c.waitingFor + " (" +
                              std::to_string(std::max<long long>(left, 0)) + " s left)";
        // progress counts the notices sent for this call, starting at 1.
        m_out.write(notificationMessage(
            "notifications/progress",
            json::object{{"progressToken", *c.progressToken}, {"progress", ++c.progress}, {"message", message}}));
    }

    const ServerOptions& m_options;
    MessageWriter m_out;
    bool m_initialized = false;  // the reading thread's alone

    std::mutex m_mutex;
    std::condition_variable m_wake;  // the queue, a wait, a cancellation, the end
    std::deque<std::shared_ptr<Call>> m_queue;
    // Set only by the worker while a call runs, and read by the reading thread and the timekeeper
    // under the mutex.
    std::shared_ptr<Call> m_current;
    bool m_stopping = false;
};

// The server's side of one call, for the tool that runs it.
class Server::Scope final : public CallScope {
public:
    // Lives for one runCall on the worker thread; its destructor closes any client still open.
    Scope(Server& server, Call& call) : m_server(server), m_call(call) {}
    ~Scope() override { closeClient(); }

    // Marks the call as waiting before connecting, so the timeout and the progress notices also
    // cover a slow connection. The lock is released while connecting so that cancellation can
    // proceed meanwhile. A call already canceled or timed out fails with ErrCanceled without
    // connecting.
    base::Result<protocol::SecretClient*> openClient(std::string what) override {
        {
            std::lock_guard lock(m_server.m_mutex);
            if (m_call.canceled || m_call.timedOut) return protocol::ErrCanceled();
            m_call.waitingFor = std::move(what);
            m_call.waitingSince = Clock::now();
            m_call.nextProgress = *m_call.waitingSince + m_server.m_options.progressInterval;
        }
        m_server.m_wake.notify_all();
        auto client = m_server.m_options.openClient();
        std::lock_guard lock(m_server.m_mutex);
        if (!client) {
            // A failed connection ends the wait, so the timekeeper stops counting for this call.
            m_call.waitingSince.reset();
            return std::move(client).error();
        }
        m_client = std::move(*client);
        // The app's reported expiry is copied under the server's mutex for sendProgress.
        m_client->setWaitObserver([this](const protocol::Waiting& w) {
            std::lock_guard inner(m_server.m_mutex);
            if (w.expiresAt) m_call.expiresAt = w.expiresAt;
        });
        m_call.client = m_client.get();
        // Stopped while the connection was being made: the first request fails.
        if (m_call.canceled || m_call.timedOut) m_client->cancel();
        return m_client.get();
    }

    // The client is unpublished under the lock before it is closed, so no other thread cancels it
    // while it is torn down; the wait ends with it.
    void closeClient() override {
        if (!m_client) return;
        {
            std::lock_guard lock(m_server.m_mutex);
            m_call.client = nullptr;
            m_call.waitingSince.reset();
        }
        m_client->setWaitObserver(nullptr);
        (void)m_client->Close();
        m_client.reset();
    }

    bool canceled() const override {
        std::lock_guard lock(m_server.m_mutex);
        return m_call.canceled;
    }
    bool timedOut() const override {
        std::lock_guard lock(m_server.m_mutex);
        return m_call.timedOut;
    }
    // Read without the lock: the descriptor is set in callTool before the call is queued and is
    // not changed afterward.
    int cancelFd() const override { return m_call.cancelEvent.get(); }

private:
    Server& m_server;
    Call& m_call;
    std::unique_ptr<protocol::SecretClient> m_client;
};

// The scope is destroyed on return, which closes the client before the worker writes the answer.
ToolResult Server::runCall(Call& call) {
    Scope scope(*this, call);
    return runTool(call.args, scope, m_options);
}

}  // namespace

// A negative stopFd means only the end of input stops the server.
void serve(const ServerOptions& options, int inFd, int outFd, int stopFd) {
    Server server(options, outFd);
    server.run(inFd, stopFd);
}

// Returns 4 if the descriptors cannot be rearranged, otherwise 0 once the server has stopped.
int serveStdio(const ServerOptions& options) {
    // The protocol's own descriptor, out of a program's reach; descriptor 1
    // becomes standard error, so that whatever else writes there (a library,
    // a stray print) cannot corrupt the stream.
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const std::string text = "vestrane mcp: " + base::errnoText(errno) + "\n";
        (void)base::writeAll(STDERR_FILENO, text.data(), text.size());
        return 4;
    }
    // A client that goes away is a write error, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM end the server as the end of its input does. They
    // are blocked before any thread starts, so that every thread has them
    // blocked and they arrive on the descriptor.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    base::Fd stopFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    base::Fd protocolOut(out);
    // Blocks until input ends or SIGINT or SIGTERM arrives.
    serve(options, STDIN_FILENO, protocolOut.get(), stopFd.get());
    return 0;
}

}  // namespace vestrane::mcp
