/*
 * Turns each parsed tool call into requests to the app and a result an agent can act on. Each tool
 * that needs the app checks for an identity, opens a client through the call's CallScope, and
 * closes it as soon as its exchange ends, which stops the approval wait. Transport failures go
 * through failed and app error records through refused, so every error reads as advice.
 * run_with_secrets refuses what it can before any prompt, resolves all references in one request,
 * builds the environment and runs the program with sensitive values masked in its output. runTool
 * dispatches by argument type, and toolResultJSON shapes the protocol reply.
 */
#include "mcp/tool_calls.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cstdlib>

#include "base/quote.h"
#include "base/wipe.h"
#include "exec/capture.h"
#include "exec/program.h"
#include "refs/mask.h"
#include "refs/resolve.h"
#include "remote/errors.h"

// The POSIX process environment, copied by programEnvironment into the environment of the program
// that is run.
extern char** environ;

namespace vestrane::mcp {

namespace {

namespace json = boost::json;

constexpr std::string_view kNoIdentity =
    "No agent identity is registered for this user, so the vestrane app cannot tell who asks. Ask the person to "
    "run `vestrane connect` (local mode: `vestrane connect local --agent-name NAME --agent-description TEXT`), "
    "then call again.";

// The count is truncated to whole seconds: 120000 ms gives "120 seconds", 1500 ms gives "1
// second", and a timeout under one second reads "0 seconds".
std::string approvalTimeoutText(const ServerOptions& o) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(o.approvalTimeout).count();
    return "No approval arrived within " + std::to_string(s) + (s == 1 ? " second" : " seconds") +
           ", so the request was withdrawn (the vestrane app may still show its prompt). Ask the person to "
           "watch for the prompt in the app before you call again.";
}

// The error result for a request the app answered with an error record.
ToolResult refused(const protocol::ProtocolError& perr) {
    // Codes are tested in turn, and a code not listed falls through to a generic text that carries
    // both the code and the message.
    if (perr.Code == protocol::kCodeUserDenied) {
        return errorResult("The person denied this request in the vestrane app. Do not retry unless the person "
                           "asks you to.");
    }
    if (perr.Code == protocol::kCodeTimeout) {
        return errorResult("The approval prompt in the vestrane app timed out without an answer. Ask the person "
                           "before you try again.");
    }
    if (perr.Code == protocol::kCodeNotFound) {
        return errorResult("Not found: " + perr.Message +
                           ". Use list_secrets to find the exact name, or describe_secret for the fields.");
    }
    if (perr.Code == "vault_locked") {
        return errorResult("The vault is locked. Ask the person to unlock the vestrane app, then call again.");
    }
    return errorResult("The vestrane app refused the request (" + perr.Code + "): " + perr.Message);
}

// The error result for an exchange that failed.
ToolResult failed(const base::Error& err, const CallScope& scope, const ServerOptions& o) {
    // The timeout is tested first, so a call the timeout cancelled reads as a timeout whatever
    // error the cancellation produced. A remote denial is given refused's wording, so both modes
    // report a denial alike.
    if (scope.timedOut()) return errorResult(approvalTimeoutText(o));
    if (err.is(remote::kDenied)) return refused({protocol::kCodeUserDenied, ""});
    if (err.is(remote::kExpired) || err.is(remote::kTimedOut)) {
        return errorResult("The approval request expired before anyone approved it in the vestrane app. Ask the "
                           "person to watch for the prompt before you call again.");
    }
    if (err.is(remote::kUnsupported)) return errorResult("This tool works only in local mode.");
    if (err.is(refs::kNotFound)) {
        return errorResult("Not found: " + err.text() + ". Use describe_secret to see the secret's fields.");
    }
    return errorResult("The request to the vestrane app failed: " + err.text());
}

// Opens the call's client, or gives the error result that explains why not.
base::Result<protocol::SecretClient*> open(CallScope& scope, const ServerOptions& o, std::string what,
                                           ToolResult& error) {
    // Identity is asked at every call, and without one no client is opened, so no approval timeout
    // starts. Callers read `error`, not the returned error's text.
    if (!o.hasIdentity()) {
        error = errorResult(std::string(kNoIdentity));
        return base::Error("no identity");
    }
    auto client = scope.openClient(std::move(what));
    if (!client) {
        // A cancel or timeout during opening goes through failed, so the timeout text wins; any
        // other failure reads as the app being unreachable. On success `error` is left untouched.
        if (scope.timedOut() || client.error().is(protocol::kCanceled)) {
            error = failed(client.error(), scope, o);
        } else {
            error = errorResult("Cannot reach the vestrane app: " + client.error().text() +
                                ". Ask the person to start the app (or check the connection), then call again.");
        }
    }
    return client;
}

// An absent list gives an empty array, so "tags" is an array in every result.
json::array tagsOf(const protocol::StringList& tags) {
    json::array out;
    if (tags) {
        for (const auto& t : *tags) out.emplace_back(t);
    }
    return out;
}

ToolResult structured(json::object o) {
    ToolResult r;
    r.structured = std::move(o);
    return r;
}

// Needs neither an identity nor a client; vault_locked and app_version become JSON null when the
// report leaves them unset.
ToolResult status(const ServerOptions& o) {
    const StatusReport s = o.status();
    json::object out{{"mode", o.remote ? "remote" : "local"}, {"reachable", s.reachable}};
    out["vault_locked"] = s.vaultLocked ? json::value(*s.vaultLocked) : json::value(nullptr);
    out["app_version"] = s.appVersion ? json::value(*s.appVersion) : json::value(nullptr);
    return structured(std::move(out));
}

// As list and search word it.
std::string listReason(const ListArgs& a) {
    // Query wins over provider, and provider over tags: tags {"a", "b"} alone give "Browse items
    // tagged a, b".
    if (!a.query.empty()) return "Search vault items for " + base::quote(a.query);
    if (!a.provider.empty()) return "Browse " + a.provider + " items";
    if (!a.tags.empty()) {
        std::string joined;
        for (const auto& t : a.tags) joined += (joined.empty() ? "" : ", ") + t;
        return "Browse items tagged " + joined;
    }
    return "Browse vault items";
}

ToolResult listSecrets(const ListArgs& a, CallScope& scope, const ServerOptions& o) {
    ToolResult error;
    auto client = open(scope, o, "list secrets", error);
    if (!client) return error;
    protocol::ListOpts opts;
    opts.Reason = listReason(a);
    opts.Search = a.query;
    opts.Provider = a.provider;
    opts.Tags = a.tags;
    opts.Offset = a.offset;
    opts.Limit = a.limit;
    auto listed = (*client)->ListSecrets(opts);
    // Closed right after the one exchange, so the approval wait ends before the result is built; a
    // transport failure is checked before an error record in the reply.
    scope.closeClient();
    if (!listed) return failed(listed.error(), scope, o);
    if (const auto* perr = protocol::resultError(*listed)) return refused(*perr);

    json::array secrets;
    if (listed->Secrets) {
        for (const auto& s : *listed->Secrets) {
            secrets.push_back(
                json::object{{"id", s.ID}, {"name", s.Name}, {"provider", s.Provider}, {"tags", tagsOf(s.Tags)}});
        }
    }
    const auto shown = static_cast<std::int64_t>(secrets.size());
    json::object out{{"secrets", std::move(secrets)}, {"total", listed->Total}};
    // Offset 20 with 10 shown and total 45 gives next_offset 30; with total 30 there is none. An
    // empty page never yields next_offset.
    if (shown > 0 && a.offset + shown < listed->Total) out["next_offset"] = a.offset + shown;
    return structured(std::move(out));
}

ToolResult describeSecret(const DescribeArgs& a, CallScope& scope, const ServerOptions& o) {
    ToolResult error;
    // The "id:" prefix tells an ID lookup apart in progress text and in the not-found message.
    const std::string label = a.byID ? "id:" + a.secret : a.secret;
    auto client = open(scope, o, "describe " + base::quote(label), error);
    if (!client) return error;
    protocol::SecretQuery query;
    (a.byID ? query.ID : query.Name) = a.secret;
    // As get words it.
    const std::string reason = a.byID ? "View item details" : "View details for " + base::quote(a.secret);
    auto found = (*client)->GetSecret(query, reason);
    scope.closeClient();
    if (!found) return failed(found.error(), scope, o);
    if (const auto* perr = protocol::resultError(*found)) return refused(*perr);
    // A reply with neither an error record nor a secret is reported as not found.
    if (!found->Secret) return refused({protocol::kCodeNotFound, "secret " + base::quote(label) + " not found"});

    const protocol::SecretDetail& s = *found->Secret;
    json::array fields;
    if (s.Fields) {
        for (const auto& f : *s.Fields) {
            // A field the app holds back carries a blob ID instead of its value.
            const bool sensitive = !f.BlobID.empty();
            json::object field{{"key", f.Key},
                               {"label", f.Label},
                               {"type", f.Type},
                               {"sensitive", sensitive},
                               {"reference", referenceFor(a.byID ? s.ID : s.Name, a.byID, f.Key)}};
            if (!sensitive) field["value"] = f.Value;
            fields.push_back(std::move(field));
        }
    }
    return structured(json::object{{"id", s.ID},
                                   {"name", s.Name},
                                   {"provider", s.Provider},
                                   {"tags", tagsOf(s.Tags)},
                                   {"fields", std::move(fields)}});
}

ToolResult addSecret(const AddArgs& a, CallScope& scope, const ServerOptions& o) {
    // Refused before the identity check, so no client is opened and nothing is asked.
    if (o.remote) return errorResult("add_secret works only in local mode; this server uses the relay.");
    ToolResult error;
    auto client = open(scope, o, "add a secret", error);
    if (!client) return error;
    std::optional<protocol::AddSecretHint> hint;
    // The hint is sent only when the app or the secret name was given.
    if (!a.app.empty() || !a.secretName.empty()) hint = protocol::AddSecretHint{a.app, a.secretName};
    auto added = (*client)->AddSecret(hint);
    // Every return path closes the client, ending the call's wait for the app.
    if (!added) {
        scope.closeClient();
        return failed(added.error(), scope, o);
    }
    if (const auto* perr = protocol::resultError(*added)) {
        scope.closeClient();
        return refused(*perr);
    }
    // The app answers with the ID alone, and the person may have named the
    // secret otherwise than suggested: its name is asked for. Should that
    // fail, the secret is still there, under the name suggested.
    std::string name = a.secretName;
    // Asked on the same client before it is closed; any failure here is ignored and the suggested
    // name is kept.
    auto found = (*client)->GetSecret(protocol::SecretQuery{"", added->SecretID}, "View details for the secret just added");
    scope.closeClient();
    if (found && found->Secret && !protocol::resultError(*found)) name = found->Secret->Name;
    return structured(json::object{{"id", added->SecretID}, {"name", name}});
}

// A word of the command as the prompt shows it: plain when it reads
// unambiguously, quoted otherwise.
std::string shownWord(std::string_view w) {
    // Plain only when non-empty, free of shell-significant characters, and when quote would merely
    // wrap it in double quotes; an empty word is always quoted.
    const bool plain = !w.empty() && w.find_first_of(" \t\"'\\$`") == std::string_view::npos &&
                       base::quote(w) == "\"" + std::string(w) + "\"";
    return plain ? std::string(w) : base::quote(w);
}

// `s` cut to `max` characters, with "…" when anything was left out.
std::string cutChars(const std::string& s, std::size_t max) {
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), and cuts at the first
    // byte of the character past `max`, so no character is split: "abcd" with max 3 gives "abc…".
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (++chars > max) return s.substr(0, i) + "\u2026";
    }
    return s;
}

// NAME=value entries: this process's environment with the call's variables
// put in place of any of the same name.
std::vector<base::SecretString> programEnvironment(const RunArgs& a, const std::vector<base::SecretString>& values) {
    std::vector<base::SecretString> out;
    // An entry is dropped when its name matches a call variable; an entry without '=' is taken
    // whole as its name.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& v : a.env) replaced = replaced || v.first == name;
        if (!replaced) out.emplace_back(entry);
    }
    // values[i] must belong to a.env[i]; the call's variables follow the inherited entries in the
    // order of a.env.
    for (std::size_t i = 0; i < a.env.size(); ++i) {
        base::SecretString entry;
        entry.assign(a.env[i].first + "=", values[i].view());
        out.push_back(std::move(entry));
    }
    return out;
}

ToolResult runWithSecrets(const RunArgs& a, CallScope& scope, const ServerOptions& o) {
    // Whatever can be refused without the person is refused before anything
    // is asked.
    const char* searchPath = std::getenv("PATH");
    auto path = exec::findProgram(a.command.front(), searchPath);
    if (!path) {
        return errorResult((path.error().is(exec::kNotFound) ? "Program not found: " : "Program cannot be run: ") +
                           path.error().text() + ". Nothing was asked or run.");
    }
    // The resolved path must equal an allowed entry exactly.
    if (!o.allowed.empty() && std::find(o.allowed.begin(), o.allowed.end(), *path) == o.allowed.end()) {
        std::string list;
        for (const auto& p : o.allowed) list += (list.empty() ? "" : ", ") + p;
        return errorResult("This server runs only " + list + "; " + base::quote(a.command.front()) + " (" + *path +
                           ") is not allowed. Nothing was asked or run.");
    }
    if (!a.cwd.empty()) {
        struct stat st {};
        // stat follows links; the check comes before the prompt, so a bad cwd never reaches the
        // person.
        if (::stat(a.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return errorResult("cwd " + base::quote(a.cwd) + " is not a directory. Nothing was asked or run.");
        }
    }

    ToolResult error;
    auto client = open(scope, o, "run " + base::quote(*path), error);
    if (!client) return error;
    std::vector<refs::Reference> refList;
    for (const auto& v : a.env) refList.push_back(v.second);
    refs::Purpose purpose;
    purpose.kind = refs::Purpose::Kind::Run;
    purpose.program = *path;
    purpose.reason = runPromptReason(*path, a);
    // All references go in one resolve, so the person sees a single prompt naming the program.
    auto resolved = refs::resolve(**client, refList, purpose);
    scope.closeClient();
    if (!resolved) return failed(resolved.error(), scope, o);
    if (resolved->refused) return refused(*resolved->refused);
    // Cancelled after approval: an empty result is given and the program is not run.
    if (scope.canceled()) return {};

    std::vector<refs::OutputMask::Secret> secrets;
    json::array masked;
    for (std::size_t i = 0; i < a.env.size(); ++i) {
        const base::SecretString& v = resolved->values[i];
        const std::string& name = a.env[i].first;
        // Checked for every value, sensitive or not, because an environment entry ends at its
        // first NUL.
        if (v.view().find('\0') != std::string_view::npos) {
            return errorResult("The value of " + name + " holds a NUL byte, which no environment can carry; the "
                               "program was not run.");
        }
        // Only sensitive, non-empty values are masked and listed in "masked".
        if (!resolved->sensitive[i] || v.empty()) continue;
        // Sensitive values below the mask's minimum length stop the run rather than appear
        // unmasked in the output.
        if (v.size() < refs::OutputMask::kMinLength) {
            return errorResult("The value of " + name + " is shorter than " +
                               std::to_string(refs::OutputMask::kMinLength) +
                               " bytes, too short to be masked in the output; the program was not run.");
        }
        secrets.push_back({name, v});
        masked.emplace_back(name);
    }

    // Once copied into the entries, the resolved values are dropped so they are held in one place
    // only.
    std::vector<base::SecretString> entries = programEnvironment(a, resolved->values);
    resolved->values.clear();
    exec::Program p;
    p.name = a.command.front();
    p.candidates = {*path};
    // argv and envp point into `words` and `entries`, which must outlive runCaptured; both arrays
    // end with a null pointer, as exec functions require.
    std::vector<std::string> words = a.command;
    for (auto& w : words) p.argv.push_back(w.data());
    p.argv.push_back(nullptr);
    for (auto& e : entries) p.envp.push_back(e.bytes().data());
    p.envp.push_back(nullptr);

    exec::CaptureOptions opts;
    opts.timeout = std::chrono::seconds(a.timeoutSeconds);
    opts.maxOutputBytes = static_cast<std::size_t>(a.maxOutputBytes);
    opts.cwd = a.cwd;
    opts.cancelFd = scope.cancelFd();
    opts.killGrace = o.killGrace;
    // errMask copies the list before outMask takes it by move; reversing the two lines would give
    // errMask an empty list.
    refs::OutputMask errMask(secrets);
    refs::OutputMask outMask(std::move(secrets));
    auto ran = exec::runCaptured(p, opts, std::move(outMask), std::move(errMask));
    // The environment entries are dropped as soon as the program has finished.
    entries.clear();
    if (!ran) return errorResult("The program could not be started: " + ran.error().text() + ".");
    json::object out;
    // Each of exit_code and signal becomes null when the run result leaves it unset.
    out["exit_code"] = ran->exitCode ? json::value(*ran->exitCode) : json::value(nullptr);
    out["signal"] = ran->signal ? json::value(exec::signalName(ran->signal)) : json::value(nullptr);
    out["timed_out"] = ran->timedOut;
    out["stdout"] = ran->out;
    out["stderr"] = ran->err;
    out["truncated"] = ran->truncated;
    out["masked"] = std::move(masked);
    return structured(std::move(out));
}

}  // namespace

ToolResult errorResult(std::string text) {
    ToolResult r;
    r.isError = true;
    r.errorText = std::move(text);
    return r;
}

// The first word is replaced by the resolved path. With path /usr/bin/env, command ["env"] and
// TOKEN from field "token" of secret "api", the text reads Run /usr/bin/env with TOKEN from
// "token" of "api", then the agent's reason. The command part is cut to 200 characters before the
// variables are added.
std::string runPromptReason(const std::string& path, const RunArgs& args) {
    std::string command = shownWord(path);
    for (std::size_t i = 1; i < args.command.size(); ++i) command += " " + shownWord(args.command[i]);
    std::string out = "Run " + cutChars(command, 200) + " with ";
    for (std::size_t i = 0; i < args.env.size(); ++i) {
        const refs::Reference& r = args.env[i].second;
        if (i > 0) out += ", ";
        out += args.env[i].first + " from " + base::quote(r.field) + " of " +
               (r.byID ? "secret ID " + base::quote(r.secret) : base::quote(r.secret));
    }
    return out + " \u2014 agent says: \"" + args.reason + "\"";
}

// Any argument type not tested above goes to addSecret.
ToolResult runTool(const ToolArgs& args, CallScope& scope, const ServerOptions& options) {
    return std::visit(
        [&](const auto& a) -> ToolResult {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, StatusArgs>) {
                return status(options);
            } else if constexpr (std::is_same_v<A, ListArgs>) {
                return listSecrets(a, scope, options);
            } else if constexpr (std::is_same_v<A, DescribeArgs>) {
                return describeSecret(a, scope, options);
            } else if constexpr (std::is_same_v<A, RunArgs>) {
                return runWithSecrets(a, scope, options);
            } else {
                return addSecret(a, scope, options);
            }
        },
        args);
}

// On success the same object appears twice: serialized as text for clients that read only content,
// and as structuredContent.
boost::json::object toolResultJSON(const ToolResult& r) {
    if (r.isError) {
        return {{"content", json::array{json::object{{"type", "text"}, {"text", r.errorText}}}}, {"isError", true}};
    }
    return {{"content", json::array{json::object{{"type", "text"}, {"text", json::serialize(r.structured)}}}},
            {"structuredContent", r.structured}};
}

}  // namespace vestrane::mcp
