#include "remote/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/quote.h"
#include "base/url_text.h"

namespace vestrane::remote {

Context Context::withTimeout(Clock::duration timeout) {
    Context ctx;
    ctx.m_deadline = Clock::now() + timeout;
    return ctx;
}

base::Status Context::err() const {
    if (canceled()) return remote::canceled();
    if (m_deadline && Clock::now() >= *m_deadline) return deadlineExceeded();
    return {};
}

namespace {

// `text` without the credentials of any proxy setting that libcurl or we
// may have read.
std::string withoutProxyCredentials(std::string_view text) {
    std::string out(text);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) out = base::withoutCredentials(out, {v});
    }
    return out;
}

}  // namespace

std::string withoutUserInfo(std::string_view text) {
    // The proxy settings first: they may hold a password with bytes that end
    // a URL inside a sentence, or have no scheme at all.
    const std::string known = withoutProxyCredentials(text);
    text = known;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t scheme = text.find("://", from);
        if (scheme == std::string_view::npos) break;
        const std::size_t start = scheme + 3;
        // The authority ends where the path, query or fragment starts, or at
        // what ends a URL inside a sentence.
        const std::size_t end = std::min(text.find_first_of("/?#'\" \t\r\n", start), text.size());
        const std::size_t at = text.substr(start, end - start).rfind('@');
        out.append(text.substr(from, start - from));
        from = at == std::string_view::npos ? start : start + at + 1;
    }
    out.append(text.substr(from));
    return out;
}

base::Error deadlineExceeded() { return {"context deadline exceeded", kDeadlineExceeded}; }
base::Error canceled() { return {"context canceled", kCanceled}; }

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Scheme, host and port, the default port filled in: what a redirect may
// not change for a request that carries a body.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

std::optional<Origin> originOf(const char* url) {
    CurlUrl u(curl_url());
    if (!u || !url || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
    return Origin{urlPart(u.get(), CURLUPART_SCHEME), urlPart(u.get(), CURLUPART_HOST),
                  urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// What one transfer collects; the callbacks get it through their user pointer.
struct Transfer {
    const Context* ctx = nullptr;
    const std::string* url = nullptr;  // as asked for
    CURL* easy = nullptr;
    std::optional<Origin> origin;  // of the request as made
    bool hasBody = false;
    std::optional<base::Error> refused;  // a redirect that was not followed
    std::string body;
    bool bodyStarted = false;
    bool tooLarge = false;
};

// Called before every request of a transfer, the first and each redirect's:
// the request made for an https URL never goes on over plain http, and one
// with a body (the filing carries the agent secret) never to another origin.
int onRequest(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    char* url = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
    const auto to = originOf(url);
    if (!t->origin || !to || *to == *t->origin) return CURL_PREREQFUNC_OK;
    std::string why;
    if (t->origin->scheme == "https" && to->scheme != "https") {
        why = "it would leave https";
    } else if (t->hasBody) {
        why = "a request with a body is not sent on to another origin";
    } else {
        return CURL_PREREQFUNC_OK;
    }
    t->refused = base::Error("redirect to " + withoutUserInfo(url) + " refused: " + why);
    return CURL_PREREQFUNC_ABORT;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->bodyStarted = true;
    if (n > kMaxResponseBody - t->body.size()) {
        t->tooLarge = true;
        return 0;  // makes libcurl abort the transfer
    }
    t->body.append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->ctx->canceled() ? 1 : 0;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The first of the variables that is set and not empty.
std::string envAny(const char* a, const char* b) {
    std::string v = env(a);
    return v.empty() ? env(b) : v;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

// Requests to this machine never go through a proxy.
bool isLoopback(std::string_view host) {
    if (iequals(host, "localhost") || host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// libcurl reads only the lower-case http_proxy, a guard for CGI programs,
// but users of this tool set HTTP_PROXY as they do for every other client.
std::string proxyFor(std::string_view scheme, std::string_view host) {
    if (isLoopback(host)) return {};
    if (iequals(scheme, "https")) return envAny("HTTPS_PROXY", "https_proxy");
    return envAny("http_proxy", "HTTP_PROXY");
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    Impl() {
        globalInit();
        easy = curl_easy_init();
        if (!easy) return;
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Paths are built by us and sent as built; no dot-segment folding.
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const std::string file = env("SSL_CERT_FILE"); !file.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
        }
        if (const std::string dir = env("SSL_CERT_DIR"); !dir.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAPATH, dir.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onRequest);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }

    base::Result<Slist> build(const Context& ctx, std::string_view method, const std::string& url,
                              const std::string* body, Clock::duration timeout);
    base::Result<HttpResponse> perform(const Context& ctx, const std::string& url, bool hasBody);
    void reset();

    base::Error curlError(CURLcode rc, const Transfer& t) const {
        if (rc == CURLE_ABORTED_BY_CALLBACK && t.ctx->canceled()) return canceled();
        // libcurl's texts may name a URL, the proxy's among them, with its
        // password.
        std::string text = base::withoutCredentials(
            withoutUserInfo(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))), {*t.url});
        if (rc == CURLE_OPERATION_TIMEDOUT) return {std::move(text), kDeadlineExceeded};
        return base::Error(std::move(text));
    }
};

// Sets the handle up for one request. Gives the header list, which must
// outlive the transfer; `body` must too.
base::Result<Slist> HttpClient::Impl::build(const Context& ctx, std::string_view method, const std::string& url,
                                            const std::string* body, Clock::duration timeout) {
    if (!isToken(method)) return base::Error("invalid method " + base::quote(method)).wrap("build request");
    CurlUrl parsed(curl_url());
    if (!parsed) return base::Error("out of memory").wrap("build request");
    if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return base::Error(curl_url_strerror(rc)).wrap("build request");
    }
    if (!easy) return base::Error("cannot create an HTTP handle").wrap("send request");
    TRY_WRAP("send request", ctx.err());

    auto limit = timeout;
    if (const auto& deadline = ctx.deadline()) limit = std::min(limit, *deadline - Clock::now());
    const auto limitMs = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    if (limitMs <= 0) return deadlineExceeded().wrap("send request");

    // libcurl copies string options; only the header list and the body are
    // read from where they are.
    const std::string method_(method);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limitMs));
    const std::string proxy = proxyFor(urlPart(parsed.get(), CURLUPART_SCHEME), urlPart(parsed.get(), CURLUPART_HOST));
    const std::string noProxy = envAny("NO_PROXY", "no_proxy");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());

    Slist headers;
    if (body) {
        // libcurl would otherwise add a form Content-Type, and an
        // "Expect: 100-continue" round trip for larger bodies.
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        if (headers) curl_slist_append(headers.get(), "Expect:");
        if (!headers) return base::Error("out of memory").wrap("build request");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method_.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method_.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

// Runs the transfer that build set up.
base::Result<HttpResponse> HttpClient::Impl::perform(const Context& ctx, const std::string& url, bool hasBody) {
    Transfer t;
    t.ctx = &ctx;
    t.url = &url;
    t.easy = easy;
    t.origin = originOf(url.c_str());
    t.hasBody = hasBody;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    errbuf[0] = '\0';
    const CURLcode rc = curl_easy_perform(easy);
    if (t.refused) return std::move(*t.refused);

    HttpResponse resp;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &resp.status);
    if (rc != CURLE_OK) {
        if (t.tooLarge) {
            resp.bodyError = base::Error("response body too large");
        } else if (t.bodyStarted && resp.status != 0) {
            resp.bodyError = curlError(rc, t);
        } else {
            return curlError(rc, t).wrap("send request");
        }
    }
    resp.body = std::move(t.body);
    return resp;
}

// Nothing of a request may outlive it in the reused handle: no pointer into
// its header list, body or transfer state, and no custom method.
void HttpClient::Impl::reset() {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
}

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

base::Result<HttpResponse> HttpClient::send(const Context& ctx, std::string_view method, const std::string& url,
                                            const std::string* body) {
    const Slist headers = TRY(m_impl->build(ctx, method, url, body, m_timeout));
    auto resp = m_impl->perform(ctx, url, body != nullptr);
    m_impl->reset();
    return resp;
}

}  // namespace vestrane::remote
