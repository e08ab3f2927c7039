/*
 * Checks the remote Client, which carries out each operation as a relay exchange. It POSTs a
 * filing to /api/auth-requests with a fresh public key and the request meta. It then polls GET
 * /api/auth-requests/<id>/result until the result is approved, denied or expired, the deadline
 * passes, or cancel() is called; an approved payload is sealed to that key, then decrypted and
 * decoded. FakeRelay is a local HTTP server that records each request. relay() builds its handler:
 * it keeps the key from the latest filing and seals any "SEAL:" reply to it. The tests cover
 * filing bodies, poll outcomes, timeouts, redirects, proxies, cancellation and probe.
 */
#include "remote/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>

#include "base/base64.h"
#include "remote/crypto.h"
#include "remote/errors.h"
#include "remote/fake_relay.h"

namespace vestrane::remote {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;
using Reply = FakeRelay::Reply;

// The default approved payload, decoded as a get_secret_result.
constexpr const char* kGetResult =
    R"({"type":"get_secret_result","request_id":"r1","status":"ok","secret":{"id":"s1","name":"db","provider":"pg","tags":null,"fields":null,"created_at":1,"updated_at":2}})";
constexpr const char* kListResult = R"({"type":"list_secrets_result","status":"ok","secrets":[],"total":0})";
// A poll reply whose body is the rest of this text, sealed to the filing's key.
constexpr std::string_view kSeal = "SEAL:";

// A 200 poll reply carrying only the given status.
Reply status(std::string_view s) { return {200, R"({"status":")" + std::string(s) + R"("})"}; }
// relay() swaps this body for an approved status whose encrypted_payload is the text sealed to the
// filed key.
Reply approved(std::string_view plaintext = kGetResult) { return {200, std::string(kSeal) + std::string(plaintext)}; }

// Reads cli_public_key from the JSON filing body; boost::json's at() throws if the member is
// absent.
std::string publicKeyOf(const FakeRelay::Request& filing) {
    auto v = boost::json::parse(filing.body);
    return std::string(v.at("cli_public_key").as_string());
}

// Files every POST as "req-1" (or as `filing` says) and answers the GETs
// with `polls` in order, the last one repeating.
FakeRelay::Handler relay(std::vector<Reply> polls, Reply filing = {201, R"({"request_id":"req-1"})"}) {
    // Shared through a shared_ptr, so every copy of the handler sees one poll count and one key;
    // the mutex serializes handler calls.
    struct State {
        std::mutex mu;
        std::size_t polls = 0;
        Key32 key{};
    };
    auto state = std::make_shared<State>();
    return [=](const FakeRelay::Request& req, std::size_t) {
        std::lock_guard lock(state->mu);
        if (req.method == "POST") {
            // The key is replaced only when it decodes to exactly 32 bytes; otherwise the previous
            // one stays.
            if (auto k = base::base64DecodeStd(publicKeyOf(req)); k && k->size() == 32) {
                std::copy(k->begin(), k->end(), state->key.begin());
            }
            return filing;
        }
        // The index is clamped to the last reply. For example, {pending, approved} answers
        // pending, approved, approved, and so on. polls must not be empty.
        Reply r = polls[std::min(state->polls++, polls.size() - 1)];
        if (r.body.starts_with(kSeal)) {
            // Sealed to the key of the latest filing; if sealing fails, the payload is sent empty.
            auto sealed = SealPayload(std::string_view(r.body).substr(kSeal.size()), state->key);
            r.body = R"({"status":"approved","encrypted_payload":")" + (sealed ? *sealed : "") + R"("})";
        }
        return r;
    };
}

// A 50 ms interval and a 3 s poll timeout keep waits short in tests; the vault ID is "vault-1".
std::unique_ptr<Client> newClient(const std::string& url, std::optional<protocol::AgentCredential> agent = {}) {
    auto c = NewClient(url, "vault-1", agent);
    c->setPollInterval(50ms);
    c->setPollTimeout(3s);
    return c;
}

std::size_t countMethod(const std::vector<FakeRelay::Request>& reqs, std::string_view method) {
    return static_cast<std::size_t>(
        std::count_if(reqs.begin(), reqs.end(), [&](const auto& r) { return r.method == method; }));
}

// An approval on the first poll costs no pause: with a 5 s interval, any wait before the first
// poll would push the time past 4 s.
TEST(RelayFlow, ApprovedAtOnceTakesOneFilingAndOnePoll) {
    FakeRelay server(relay({approved()}));
    auto client = newClient(server.url());
    client->setPollInterval(5s);  // a wait would show in the time taken
    const auto start = Clock::now();
    auto res = client->GetSecret({"db", ""}, "deploy");
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_LT(Clock::now() - start, 4s);
    ASSERT_TRUE(res->Secret);
    EXPECT_EQ(res->Secret->Name, "db");
    EXPECT_EQ(res->Status, "ok");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/auth-requests");
    EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].target, "/api/auth-requests/req-1/result");
    // The poll is a bare GET: no content type, no length, no body.
    EXPECT_EQ(reqs[1].headers.count("content-type"), 0u);
    EXPECT_EQ(reqs[1].headers.count("content-length"), 0u);
    EXPECT_EQ(reqs[1].body, "");
}

// Two pending replies mean two 50 ms pauses, so at least 100 ms pass, and three GETs are made
// before the denial.
TEST(RelayFlow, PendingTwiceThenDenied) {
    FakeRelay server(relay({status("pending"), status("pending"), status("denied")}));
    auto client = newClient(server.url());
    const auto start = Clock::now();
    auto res = client->ListSecrets({});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().is(kDenied));
    EXPECT_EQ(res.error().text(), "remote request denied");
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_EQ(countMethod(server.requests(), "GET"), 3u);
}

// Each pending poll tells the client's observer what waits and until when:
// the client's own deadline, or the relay's expiry when that comes first.
TEST(RelayFlow, PendingPollsTellTheObserver) {
    // expiresAt is the relay's expires_at in the filing reply; relayFirst says whether it is
    // earlier than the client's own deadline.
    struct Case {
        const char* name;
        std::string expiresAt;
        bool relayFirst;
    };
    // A far-future expiry leaves the deadline at start plus the 3 s poll timeout; a past expiry
    // comes first; an unreadable one is ignored.
    const std::vector<Case> cases = {
        {"our deadline first", "2090-01-01T00:00:00Z", false},
        {"the relay's expiry first", "2000-01-01T00:00:00Z", true},
        {"an expiry we cannot read", "soon", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelay server(relay({status("pending"), status("pending"), approved()},
                               {201, R"({"request_id":"req-1","expires_at":")" + c.expiresAt + R"("})"}));
        auto client = newClient(server.url());
        std::vector<protocol::Waiting> seen;
        std::vector<std::string> reasons;
        client->setWaitObserver([&](const protocol::Waiting& w) {
            seen.push_back(w);
            reasons.emplace_back(w.reason);
        });
        const auto start = Clock::now();
        auto res = client->GetSecret({"db", ""}, "deploy");
        ASSERT_TRUE(res) << res.error().text();
        // Only the two pending polls notify the observer, each with the operation's reason; the
        // approving poll does not.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(reasons, (std::vector<std::string>{"deploy", "deploy"}));
        for (const auto& w : seen) {
            ASSERT_TRUE(w.expiresAt);
            if (c.relayFirst) {
                EXPECT_LT(*w.expiresAt, start);
            } else {
                EXPECT_GE(*w.expiresAt, start + 3s);
                EXPECT_LE(*w.expiresAt, Clock::now() + 3s);
            }
        }
        // The expiry is fixed for the whole wait rather than moved on each poll.
        EXPECT_EQ(seen[0].expiresAt, seen[1].expiresAt);
    }
}

// Tests that each poll outcome other than pending ends the operation with the given text. Statuses
// are matched exactly, so "PENDING" is an unknown status after one poll.
TEST(RelayFlow, PollOutcomes) {
    struct Case {
        const char* name;
        std::vector<Reply> polls;
        std::string want;
        std::size_t wantPolls = 1;
        std::optional<base::ErrCode> code = std::nullopt;
    };
    // "payload sealed elsewhere" is sealed to a newly generated key, not the filed one, so
    // authentication fails on decryption. A relay error body's "error" member becomes the message;
    // without one, the status code is used.
    const std::vector<Case> cases = {
        {"expired", {status("pending"), status("expired")}, "remote request expired", 2, kExpired},
        {"other letter case", {status("PENDING")}, R"(unexpected auth result status "PENDING")"},
        {"empty status", {status("")}, R"(unexpected auth result status "")"},
        {"status with a control character", {{200, R"({"status":"ok\n"})"}},
         R"(unexpected auth result status "ok\n")"},
        {"no payload", {status("approved")}, "approved result missing encrypted payload"},
        {"payload sealed elsewhere",
         {{200, R"({"status":"approved","encrypted_payload":")" + *SealPayload("{}", GenerateKeyPair()->PublicKey) +
                    R"("})"}},
         "decrypt payload: message authentication failed"},
        {"payload not JSON", {approved("not json")}, "decode approved payload: syntax error"},
        {"payload with trailing text", {approved(std::string(kListResult) + " {}")},
         "decode approved payload: extra data"},
        {"secrets of the wrong type", {approved(R"({"secrets":"none"})")},
         "decode approved payload: cannot unmarshal string into field secrets of type array"},
        {"503", {{503, "unavailable"}}, "poll auth result: request failed with status 503"},
        {"404 with an error body", {{404, R"({"error":"not found"})"}}, "poll auth result: not found"},
        {"poll body not JSON", {{200, "<html>"}}, "poll auth result: decode response: syntax error"},
    };
    for (const auto& c : cases) {
        FakeRelay server(relay(c.polls));
        auto client = newClient(server.url());
        auto res = client->ListSecrets({});
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().text(), c.want) << c.name;
        if (c.code) {
            EXPECT_TRUE(res.error().is(*c.code)) << c.name;
        }
        EXPECT_EQ(countMethod(server.requests(), "GET"), c.wantPolls) << c.name;
    }
}

TEST(RelayFlow, PendingThenApprovedBlobs) {
    FakeRelay server(relay({status("pending"), approved(
        R"({"type":"get_secret_blobs_result","status":"ok","values":{"password":"hunter2"}})")}));
    auto client = newClient(server.url());
    auto res = client->GetSecretBlobs("s1", std::vector<std::string>{"password"}, "why");
    ASSERT_TRUE(res) << res.error().text();
    ASSERT_TRUE(res->Values);
    EXPECT_EQ(res->Values->at("password"), "hunter2");
}

// The third Reply member delays the answer, here by 5 s.
TEST(RelayFlow, DeadlineEndsTheFlow) {
    struct Case {
        const char* name;
        Reply poll;
        Clock::duration exchangeLimit;
    };
    // In the first two cases, the 300 ms poll timeout ends the wait or cuts the in-flight poll. In
    // the third, the 100 ms exchange limit cuts the slow poll. All three end as kTimedOut.
    const Case cases[] = {
        {"pending forever: the deadline ends a wait", status("pending"), 10s},
        {"a poll in flight is cut at the deadline", {200, R"({"status":"approved"})", 5s}, 10s},
        {"a poll past the exchange limit", {200, R"({"status":"approved"})", 5s}, 100ms},
    };
    for (const auto& c : cases) {
        FakeRelay server(relay({c.poll}));
        auto client = newClient(server.url());
        // With a short exchange limit, the poll timeout is raised to 3 s so that only the exchange
        // limit can end the flow.
        client->setPollTimeout(c.exchangeLimit < 1s ? 3s : 300ms);
        client->setExchangeTimeout(c.exchangeLimit);
        const auto start = Clock::now();
        auto res = client->ListSecrets({});
        const auto took = Clock::now() - start;
        ASSERT_FALSE(res) << c.name;
        EXPECT_TRUE(res.error().is(kTimedOut)) << c.name;
        EXPECT_EQ(res.error().text(), "remote request timed out") << c.name;
        // Well before the 5-second reply or the 10-second limit, with room
        // for a loaded machine.
        EXPECT_LT(took, 4s) << c.name;
        // Lower bound: whichever limit applied, 100 ms or 300 ms, must have elapsed.
        EXPECT_GE(took, c.exchangeLimit < 1s ? 100ms : 300ms) << c.name;
    }
}

// Tests that a failed filing ends the operation before any poll. The relay's "error" text is used
// only when it is a non-empty string; otherwise the status code is reported.
TEST(RelayFiling, Failures) {
    struct Case {
        const char* name;
        Reply filing;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"empty request_id", {200, R"({"request_id":"","expires_at":"soon"})"},
         "create auth request returned empty request_id"},
        {"404 with an error body", {404, R"({"error":"vault not found"})"}, "create auth request: vault not found"},
        {"500 with HTML", {500, "<html><body>oops</body></html>"},
         "create auth request: request failed with status 500"},
        {"error member empty", {400, R"({"error":""})"}, "create auth request: request failed with status 400"},
        {"error member not a string", {400, R"({"error":5})"}, "create auth request: request failed with status 400"},
        {"redirect off the web", {302, "", 0ms, {"Location: ftp://127.0.0.1/x"}},
         R"(create auth request: send request: Protocol "ftp" not supported or disabled in libcurl)"},
        {"empty success body", {200, ""}, "create auth request: decode response: incomplete JSON"},
        {"success body past the size limit", {200, std::string(kMaxResponseBody + 1, ' ')},
         "create auth request: decode response: response body too large"},
    };
    for (const auto& c : cases) {
        // The handler is built with a pending poll reply, yet the check below expects no GET.
        FakeRelay server(relay({status("pending")}, c.filing));
        auto client = newClient(server.url());
        auto res = client->GetSecret({"db", ""}, "");
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().text(), c.want) << c.name;
        EXPECT_EQ(countMethod(server.requests(), "GET"), 0u) << c.name;
    }
}

// A slow filing is cut by the exchange limit, but it surfaces as a send error from libcurl, not as
// kTimedOut.
TEST(RelayFiling, SlowFilingIsASendErrorNotATimeout) {
    FakeRelay server(relay({approved()}, {201, R"({"request_id":"req-1"})", 3s}));
    auto client = newClient(server.url());
    client->setExchangeTimeout(100ms);
    auto res = client->GetSecret({"db", ""}, "");
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().text().starts_with("create auth request: send request: Operation timed out"))
        << res.error().text();
    EXPECT_FALSE(res.error().is(kTimedOut));
}

// Text after the filing's JSON object is tolerated, unlike text after an approved payload, which
// fails with "extra data".
TEST(RelayFiling, SuccessBodyWithTrailingText) {
    FakeRelay server(relay({approved()}, {200, R"({"request_id":"req-1","expires_at":"x"} and then <junk>)"}));
    auto client = newClient(server.url());
    auto res = client->GetSecret({"db", ""}, "");
    ASSERT_TRUE(res) << res.error().text();
}

TEST(RelayFiling, AuthRequestBodyExactBytes) {
    FakeRelay server(relay({status("denied")}));
    protocol::AgentCredential agent{"agent-1", "s3<cret>", "  Deploy bot  ", "ships & <checks>"};
    auto client = newClient(server.url(), agent);
    protocol::ListOpts opts;
    opts.Reason = " rotate keys ";
    opts.Tags = {"prod", "a&b"};
    opts.Limit = 5;
    ASSERT_FALSE(client->ListSecrets(opts));

    const auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 1u);
    const std::string key = publicKeyOf(reqs[0]);
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(reqs[0].body,
              R"({"cli_public_key":")" + key +
                  R"(","request_meta":{"agent_description":"ships \u0026 \u003cchecks\u003e","agent_id":"agent-1",)"
                  R"("agent_name":"  Deploy bot  ","agent_secret":"s3\u003ccret\u003e","filter":{"tags":["prod","a\u0026b"]},)"
                  R"("pagination":{"limit":5},"reason":" rotate keys "},"request_type":"list_secrets","vault_id":"vault-1"})");
}

TEST(RelayFiling, RequestMetaPerOperation) {
    using Op = std::function<void(Client&)>;
    struct Case {
        const char* name;
        Op op;
        std::string meta;
        std::optional<protocol::AgentCredential> agent;
    };
    // Blank agent name and description; the expected meta shows that the agent ID and secret are
    // sent even when empty.
    const protocol::AgentCredential blankName{"", "", "   ", ""};
    // Rules shown here: a blank reason, name or search is left out, and an empty provider or tag
    // filter adds nothing. A negative offset is sent as given. A null key list is written as null,
    // an empty one as [], and an empty secret ID is still sent.
    const std::vector<Case> cases = {
        {"list, nothing set", [](Client& c) { (void)c.ListSecrets({}); }, "{}", {}},
        {"list, blank reason, agent only",
         [](Client& c) {
             protocol::ListOpts o;
             o.Reason = "  \t";
             (void)c.ListSecrets(o);
         },
         R"({"agent_id":"","agent_secret":""})", blankName},
        {"list, negative offset",
         [](Client& c) {
             protocol::ListOpts o;
             o.Offset = -3;
             o.Provider = "aws";
             o.Search = " ";
             (void)c.ListSecrets(o);
         },
         R"({"filter":{"provider":"aws"},"pagination":{"offset":-3}})", {}},
        {"get by name and ID", [](Client& c) { (void)c.GetSecret({"db", "s1"}, "why"); },
         R"({"reason":"why","secret_id":"s1","secret_name":"db"})", {}},
        {"get by ID", [](Client& c) { (void)c.GetSecret({" ", "s1"}, ""); }, R"({"secret_id":"s1"})", {}},
        {"blobs, no list, empty ID", [](Client& c) { (void)c.GetSecretBlobs("", std::nullopt, ""); },
         R"({"field_keys":null,"secret_id":""})", {}},
        {"blobs, empty list", [](Client& c) { (void)c.GetSecretBlobs("s1", std::vector<std::string>{}, "r"); },
         R"({"field_keys":[],"reason":"r","secret_id":"s1"})", {}},
    };
    for (const auto& c : cases) {
        FakeRelay server(relay({status("denied")}));
        auto client = newClient(server.url(), c.agent);
        c.op(*client);
        const auto reqs = server.requests();
        ASSERT_GE(reqs.size(), 1u) << c.name;
        const std::string& body = reqs[0].body;
        // The meta sits between "request_meta": and ,"request_type":, and 15 is the length of the
        // opening marker.
        const auto from = body.find(R"("request_meta":)");
        const auto to = body.find(R"(,"request_type":)");
        ASSERT_NE(from, std::string::npos) << c.name;
        EXPECT_EQ(body.substr(from + 15, to - from - 15), c.meta) << c.name;
    }

    FakeRelay server(relay({status("denied")}));
    // An empty vault ID is still written into the filing.
    auto client = NewClient(server.url(), "", std::nullopt);
    (void)client->GetSecret({"db", ""}, "");
    EXPECT_TRUE(server.requests().at(0).body.ends_with(R"("request_type":"get_secret","vault_id":""})"));
}

// Trailing slashes of the base URL are dropped, but its path prefix stays in front of every
// request path.
TEST(RelayFiling, TrailingSlashesGoPathPrefixStays) {
    FakeRelay server(relay({approved()}));
    auto client = newClient(server.url() + "/relay/v1///");
    EXPECT_EQ(client->backendURL(), server.url() + "/relay/v1");
    ASSERT_TRUE(client->GetSecret({"db", ""}, ""));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/relay/v1/api/auth-requests");
    EXPECT_EQ(reqs[1].target, "/relay/v1/api/auth-requests/req-1/result");
}

// Each request ID is escaped into a single path segment. Unreserved characters pass through; "/",
// "?", "#", "%" and non-ASCII bytes are percent-encoded; "." and ".." are encoded in full, so they
// are never read as dot segments.
TEST(RelayPoll, RequestIDIsOnePathSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"req-1_a.b~C9", "req-1_a.b~C9"},
        {"../../admin?x=1#f", "..%2F..%2Fadmin%3Fx%3D1%23f"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a b/%\xc3\xa9", "a%20b%2F%25%C3%A9"},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(escapePathSegment(id), want) << id;

    FakeRelay server(relay({approved()}, {201, R"({"request_id":"../x?y#z"})"}));
    auto client = newClient(server.url());
    ASSERT_TRUE(client->GetSecret({"db", ""}, ""));
    // The filed ID comes from the relay reply and is escaped the same way in the poll path.
    EXPECT_EQ(server.requests().at(1).target, "/api/auth-requests/..%2Fx%3Fy%23z/result");
}

// A redirect on a poll is followed within the same operation: filing, the redirected GET, then the
// GET at the new target.
TEST(RelayPoll, RedirectIsFollowed) {
    FakeRelay server(relay({{302, "", 0ms, {"Location: /elsewhere"}}, approved()}));
    auto client = newClient(server.url());
    ASSERT_TRUE(client->GetSecret({"db", ""}, ""));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].method, "GET");
    EXPECT_EQ(reqs[2].target, "/elsewhere");
}

// The filing carries the agent secret: a redirect may move it within its
// origin, never to another one. Polls carry no body and may go anywhere.
TEST(RelayRedirects, TheBodyStaysWithItsOrigin) {
    FakeRelay elsewhere(relay({status("denied")}));
    struct Case {
        const char* name;
        Reply filing;
        std::vector<Reply> polls;
        std::string want;  // "" when the operation succeeds
        std::size_t elsewhereGets;
    };
    const std::string other = elsewhere.url();
    // The credential-bearing URL counts as another origin, and the refusal message shows it
    // without its user name and password.
    const std::vector<Case> cases = {
        {"filing to another origin", {307, "", 0ms, {"Location: " + other + "/api/auth-requests"}}, {approved()},
         "create auth request: redirect to " + other +
             "/api/auth-requests refused: a request with a body is not sent on to another origin",
         0},
        {"filing with a password in the new URL",
         {308, "", 0ms, {"Location: http://alice:pw@" + other.substr(7) + "/api/auth-requests"}}, {approved()},
         "create auth request: redirect to " + other +
             "/api/auth-requests refused: a request with a body is not sent on to another origin",
         0},
        {"filing within its origin", {307, "", 0ms, {"Location: /api/auth-requests?moved=1"}}, {approved()}, "", 0},
        {"poll to another origin", {201, R"({"request_id":"req-1"})"},
         {{302, "", 0ms, {"Location: " + other + "/api/auth-requests/req-1/result"}}}, "remote request denied", 1},
    };
    for (const auto& c : cases) {
        const std::size_t before = elsewhere.requests().size();
        // Wraps relay(): only the first POST gets the case's filing reply, and every other
        // request, redirected ones included, is answered by the usual handler.
        FakeRelay server([&, n = std::size_t{0}, rest = relay(c.polls)](const FakeRelay::Request& req,
                                                                         std::size_t i) mutable -> Reply {
            // The first filing is answered as the case says, the rest as usual.
            if (req.method == "POST" && n++ == 0) return c.filing;
            return rest(req, i);
        });
        auto client = newClient(server.url());
        auto res = client->GetSecret({"db", ""}, "");
        EXPECT_EQ(res ? std::string() : res.error().text(), c.want) << c.name;
        EXPECT_EQ(elsewhere.requests().size() - before, c.elsewhereGets) << c.name;
        // Whatever reaches the other server must be a GET.
        for (const auto& r : elsewhere.requests()) EXPECT_EQ(r.method, "GET") << c.name;
    }
}

// Tests that withoutUserInfo removes user and password only from URL authorities in free text. An
// "@" in a query or in text that is no URL is kept, and "a:b:c@" is dropped whole.
TEST(WithoutUserInfo, TakesNamesAndPasswordsOutOfURLs) {
    const std::pair<const char*, const char*> cases[] = {
        {"Unsupported proxy 'http://alice:pw@proxy:3128', x", "Unsupported proxy 'http://proxy:3128', x"},
        {"https://u@h/p?q=a@b and http://h2", "https://h/p?q=a@b and http://h2"},
        {"no URL here: a@b", "no URL here: a@b"},
        {"socks5h://a:b:c@h:1080", "socks5h://h:1080"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(withoutUserInfo(in), want) << in;
}

// Each operation files a new public key, so two GetSecret calls send different keys.
TEST(RelayClient, TwoOperationsFileTwoKeys) {
    FakeRelay server(relay({approved()}));
    auto client = newClient(server.url());
    ASSERT_TRUE(client->GetSecret({"db", ""}, ""));
    ASSERT_TRUE(client->GetSecret({"db", ""}, ""));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_NE(publicKeyOf(reqs[0]), publicKeyOf(reqs[2]));
}

// AddSecret is refused as kUnsupported and Close succeeds, neither sending a request; NewClient
// also drops a single trailing slash.
TEST(RelayClient, AddSecretAndCloseDoNoTraffic) {
    FakeRelay server(relay({approved()}));
    auto client = NewClient(server.url(), "v", std::nullopt);
    auto res = client->AddSecret(protocol::AddSecretHint{"app", "name"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().is(kUnsupported));
    EXPECT_EQ(res.error().text(), "remote mode does not support this command");
    EXPECT_TRUE(client->Close());
    EXPECT_TRUE(server.requests().empty());

    const std::string url = server.url() + "/";
    const std::string vault = "v";
    const std::optional<protocol::AgentCredential> none;
    auto made = NewClient(url, vault, none);
    ASSERT_NE(dynamic_cast<Client*>(made.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Client*>(made.get())->backendURL(), server.url());
}

TEST(RelayHttp, UpperCaseHttpProxyIsUsed) {
    // Save and restore the proxy variables around this test.
    const char* names[] = {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(n);
    }
    FakeRelay server(relay({approved()}));
    ::setenv("HTTP_PROXY", server.url().c_str(), 1);
    // The relay.invalid host is reached only through the proxy, which receives the request target
    // as an absolute URL.
    auto client = newClient("http://relay.invalid:8080/base");
    auto res = client->GetSecret({"db", ""}, "");
    // This machine is reached directly, whatever the proxy settings say.
    FakeRelay local(relay({approved()}));
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    auto direct = newClient(local.url())->GetSecret({"db", ""}, "");
    // The environment is restored before any assertion, so a failing ASSERT cannot leave the proxy
    // variables changed.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(server.requests().at(0).target, "http://relay.invalid:8080/base/api/auth-requests");
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(local.requests().at(0).target, "/api/auth-requests");
}

// A malformed hostname fails while the request is built; an unsupported scheme fails only when
// libcurl sends it.
TEST(RelayHttp, UnusableURLsFailBeforeOrAtSending) {
    auto client = newClient("http://exa mple.com");
    auto res = client->GetSecret({"db", ""}, "");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "create auth request: build request: Bad hostname");

    client = newClient("ftp://127.0.0.1:1");
    res = client->GetSecret({"db", ""}, "");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), R"(create auth request: send request: Protocol "ftp" not supported or disabled in libcurl)");
}

}  // namespace
}  // namespace vestrane::remote

namespace vestrane::remote {
namespace {

// cancel() from another thread ends a pending wait at once, in the pause
// between polls and in a poll the relay is slow to answer, and every later
// request fails the same way without reaching the relay.
TEST(RelayCancel, StopsTheWaitFromAnotherThread) {
    struct Case {
        const char* name;
        Reply poll;
        Clock::duration interval;
    };
    // The first case cancels during the 10 s pause between polls; the second cancels while a poll
    // waits on a reply delayed by 3 s.
    const Case cases[] = {
        {"between polls", status("pending"), 10s},
        {"during a poll", Reply(200, R"({"status":"pending"})", 3000ms), 50ms},
    };
    for (const auto& c : cases) {
        FakeRelay server(relay({c.poll}));
        auto client = newClient(server.url());
        client->setPollInterval(c.interval);
        client->setPollTimeout(30s);
        // Cancels 300 ms in, well inside either wait.
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            client->cancel();
        });
        const auto start = Clock::now();
        auto res = client->GetSecret({"db", ""}, "deploy");
        canceller.join();
        ASSERT_FALSE(res) << c.name;
        EXPECT_TRUE(res.error().is(protocol::kCanceled)) << c.name << ": " << res.error().text();
        // Under 2.5 s, so neither the 3 s reply nor the 10 s pause was waited out.
        EXPECT_LT(Clock::now() - start, 2500ms) << c.name;

        const std::size_t seen = server.requests().size();
        auto again = client->ListSecrets({});
        ASSERT_FALSE(again) << c.name;
        EXPECT_TRUE(again.error().is(protocol::kCanceled)) << c.name;
        // After cancel(), a later operation fails as kCanceled without sending anything.
        EXPECT_EQ(server.requests().size(), seen) << c.name;
    }
}

// Tests probe: any HTTP answer, even 405, counts as reachable. Once the server is gone, its port
// refuses, and the error starts with "reach the relay: ".
TEST(RelayProbe, AnyAnswerIsReachable) {
    int port = 0;
    {
        FakeRelay server(
            [](const FakeRelay::Request&, std::size_t) { return Reply(405, R"({"error":"method not allowed"})"); });
        EXPECT_TRUE(NewClient(server.url(), "v", std::nullopt)->probe());
        port = server.port();
    }
    auto down = NewClient("http://127.0.0.1:" + std::to_string(port), "v", std::nullopt)->probe();
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().text().starts_with("reach the relay: ")) << down.error().text();
}

}  // namespace
}  // namespace vestrane::remote
