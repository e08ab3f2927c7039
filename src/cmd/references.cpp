#include "cmd/references.h"

#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/io.h"
#include "cmd/runtime.h"
#include "output/formatter.h"
#include "output/safe_text.h"
#include "output/wait_line.h"

namespace vestrane::cmd {

namespace {

// Forwards every request to `inner`, showing its wait on standard error and
// erasing that line as soon as the request returns, so that the line never
// outlives what it describes.
class WaitShowingClient final : public protocol::SecretClient {
public:
    explicit WaitShowingClient(protocol::SecretClient& inner) : m_inner(inner), m_line(output::Stderr()) {
        m_inner.setWaitObserver([this](const protocol::Waiting& w) { m_line.show(w); });
    }
    ~WaitShowingClient() override { m_inner.setWaitObserver(nullptr); }
    WaitShowingClient(const WaitShowingClient&) = delete;
    WaitShowingClient& operator=(const WaitShowingClient&) = delete;

    base::Result<protocol::AddSecretResultMessage> AddSecret(const std::optional<protocol::AddSecretHint>& hint) override {
        return erasing(m_inner.AddSecret(hint));
    }
    base::Status Close() override { return m_inner.Close(); }
    base::Result<protocol::GetSecretResultMessage> GetSecret(const protocol::SecretQuery& query,
                                                             const std::string& reason) override {
        return erasing(m_inner.GetSecret(query, reason));
    }
    void expectValues(const std::vector<std::string>& keys, const std::string& reason) override {
        m_inner.expectValues(keys, reason);
    }
    base::Result<protocol::GetSecretBlobsResultMessage> GetSecretBlobs(const std::string& secretID,
                                                                       const protocol::StringList& fieldKeys,
                                                                       const std::string& reason) override {
        return erasing(m_inner.GetSecretBlobs(secretID, fieldKeys, reason));
    }
    base::Result<protocol::ListSecretsResultMessage> ListSecrets(const protocol::ListOpts& opts) override {
        return erasing(m_inner.ListSecrets(opts));
    }

private:
    template <class R>
    R erasing(R r) {
        m_line.clear();
        return r;
    }

    protocol::SecretClient& m_inner;
    output::WaitLine m_line;
};

// A resolution that failed: a field or secret that is not there gives 2,
// anything else is mapped as for get.
ExitCode resolveFailure(const base::Error& err) {
    if (err.is(refs::kNotFound)) {
        output::PrintError(output::Stderr(), err);
        return ExitCode::NotFound;
    }
    return reportFailure(err);
}

ExitCode writeFailure(const base::Error& err) {
    output::PrintError(output::Stderr(), err);
    return ExitCode::Failure;
}

// Why -o FILE was not written; nothing was.
ExitCode outputFileFailure(const std::string& path, const base::Error& err) {
    if (err.is(base::kExist)) return usageError("write " + path + ": file exists (use --force to replace it)");
    if (err.is(base::kUnsafeTarget)) {
        std::string reason = err.text();
        if (reason.starts_with(path + " is ")) reason.erase(0, path.size() + 4);
        std::string text = "write " + path + ": " + reason;
        if (err.text().starts_with("standard output ")) text += " (leave out -o to write to standard output)";
        return usageError(text);
    }
    return writeFailure(err);
}

}  // namespace

ExitCode usageError(std::string_view text) {
    output::PrintError(output::Stderr(), text);
    return ExitCode::Failure;
}

ExitCode resolveReferences(protocol::SecretClient& client, std::span<const refs::Reference> refs,
                           const refs::Purpose& purpose, std::vector<base::SecretString>& values,
                           std::vector<bool>* sensitive, std::span<const refs::KnownSecret> known) {
    WaitShowingClient showing(client);
    auto r = refs::resolve(showing, refs, purpose, known);
    if (!r) return resolveFailure(r.error());
    if (r->refused) return handleProtocolError(*r->refused);
    values = std::move(r->values);
    if (sensitive) *sensitive = std::move(r->sensitive);
    return ExitCode::Success;
}

ExitCode lookUpSecret(protocol::SecretClient& client, const refs::Reference& secret, const refs::Purpose& purpose,
                      protocol::SecretDetail& detail) {
    WaitShowingClient showing(client);
    auto r = refs::lookUp(showing, secret, purpose);
    if (!r) return resolveFailure(r.error());
    if (r->refused) return handleProtocolError(*r->refused);
    detail = std::move(*r->secret);
    return ExitCode::Success;
}

base::Result<std::string> readInput(const std::string& path, std::size_t limit) {
    auto text = path.empty() ? base::readAll(STDIN_FILENO, "read standard input", limit) : base::readFile(path, limit);
    if (!text && text.error().is(base::kTooLarge)) {
        return base::Error((path.empty() ? "standard input" : path) + " is larger than " +
                           std::to_string(limit / (1024 * 1024)) + " MiB");
    }
    return text;
}

bool outputFileAllowed(const std::string& path, bool force) {
    auto s = base::checkOutputTarget(path, force ? base::Existing::NewMode : base::Existing::Refuse);
    if (s.ok()) return true;
    (void)outputFileFailure(path, s.error());
    return false;
}

ExitCode writeOutputFile(const std::string& path, std::string_view data, bool force) {
    const auto existing = force ? base::Existing::NewMode : base::Existing::Refuse;
    auto s = base::writeFileAtomic(path, data, 0600, base::FileTrust::Output, existing);
    if (s.ok()) return ExitCode::Success;
    return outputFileFailure(path, s.error());
}

ExitCode writeStdout(std::string_view data, bool newline) {
    output::Writer& out = output::Stdout();
    base::Status s;
    if (out.isTerminal()) {
        output::writeField(out, data, output::Lines::Keep);
        if (newline) out << '\n';
        s = out.flush();
    } else if (s = out.flush(); s.ok()) {
        // Straight from the caller's buffer, which it wipes, rather than
        // through a copy in the writer's.
        s = base::writeAll(STDOUT_FILENO, data.data(), data.size(), "write standard output");
    }
    return s.ok() ? ExitCode::Success : outputFailure(s.error());
}

}  // namespace vestrane::cmd
