#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/wipe.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/references.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "exec/masked.h"
#include "exec/program.h"
#include "output/safe_text.h"
#include "refs/env_file.h"
#include "refs/env_name.h"
#include "refs/mask.h"

extern char** environ;

namespace vestrane::cmd {

namespace {

constexpr std::string_view kRunHelp =
    "Usage: vestrane run [flags] -- <program> [args...]\n"
    "\n"
    "Run a program with secret values in its environment, without printing them.\n"
    "\n"
    "The values come from --env NAME=REF, from every field of the secrets named by\n"
    "--env-from, from the NAME=VALUE lines of --env-file files whose VALUE is a\n"
    "reference, and from every variable of this environment whose whole value is a\n"
    "reference (export DB_PASS=vestrane://Prod%20DB/password). A variable set in\n"
    "several places takes the last: this environment, --env-from, the env files\n"
    "in order, then --env. References are written as for \"vestrane read\".\n"
    "\n"
    "Every reference is resolved before the program starts; if one fails, the\n"
    "program never starts and the exit status is that of the failure. The program\n"
    "then replaces vestrane (found on PATH, never through a shell), so its exit\n"
    "status and the signals it gets are its own. Exit status 127: the program was\n"
    "not found; 126: it cannot be run.\n"
    "\n"
    "Global flags count only before the program: before the first --, or without\n"
    "--, before the first word that is not a flag. From the program on, every word\n"
    "goes to it untouched.\n"
    "\n"
    "Flags:\n"
    "  --env <NAME=REF>     Set NAME to the value of the reference REF (repeatable)\n"
    "  --env-from <[PREFIX=]vestrane://SECRET>\n"
    "                       Set one variable per field of SECRET: PREFIX, then the\n"
    "                       field key in upper case with every character other\n"
    "                       than A-Z, 0-9 and _ turned into _ (repeatable)\n"
    "  --env-file <file>    Read NAME=VALUE lines (repeatable; see below)\n"
    "  --mask               Run the program as a child and replace every sensitive\n"
    "                       value of 4 bytes or more in its output with\n"
    "                       <redacted:NAME> (best effort); values of plain fields\n"
    "                       (a host, a port, a user name) are not masked\n"
    "  --reason <text>      Reason shown in the approval prompt\n"
    "\n"
    "Long flags also take their value as --env=NAME=REF. A flag that needs a value\n"
    "and is given last, or an empty --env-file, is an error. A NAME is a letter or\n"
    "_, then letters, digits or _.\n"
    "\n"
    "Env files (up to 1 MiB) are written as for containers: blank lines and lines\n"
    "starting with # are skipped; \"export \" may come before NAME; an unquoted\n"
    "VALUE ends before \" #\" and loses the blanks around it; a 'single-quoted' VALUE\n"
    "is taken literally; a \"double-quoted\" VALUE may span lines and takes \\n, \\r,\n"
    "\\t, \\\\ and \\\". There is no ${VAR} interpolation: a $ stays a $. A VALUE that\n"
    "begins with vestrane://, quoted or not, is a reference.\n"
    "\n"
    "Examples:\n"
    "  vestrane run --env PGPASSWORD=\"vestrane://Production DB/password\" -- psql -h db app\n"
    "  vestrane run --env-from PG=\"vestrane://Production DB\" -- ./migrate\n"
    "  vestrane run --env-file deploy.env --mask -- ./deploy.sh production\n";

constexpr std::string_view kProgramUsage = "vestrane run [flags] -- <program> [args...]";

void printRunHelp() { output::Stderr() << kRunHelp; }

// A program that could not be started: 127 when it is not there, 126 when
// it cannot be run, as env(1) has them.
ExitCode startFailed(const base::Error& err) {
    output::PrintError(output::Stderr(), err);
    return err.is(exec::kNotFound) ? ExitCode::ProgramNotFound : ExitCode::ProgramNotRunnable;
}

void flushOutput() {
    (void)output::Stdout().flush();
    (void)output::Stderr().flush();
}

// What the program's wait status says to end with: its exit status, or 128
// plus the number of the signal that killed it.
ExitCode childStatus(int status) {
    if (WIFSIGNALED(status)) return static_cast<ExitCode>(128 + WTERMSIG(status));
    return static_cast<ExitCode>(WEXITSTATUS(status));
}

// One variable of the program's environment.
struct Variable {
    std::string name;
    std::string text;    // the value as given: a reference or a plain value
    std::string origin;  // where it was given, for messages ("--env DB_PASS")
    bool reference = false;
};

// The program's environment as it is assembled: a later definition of a
// name replaces the earlier one in its place.
class Environment {
public:
    void set(Variable v) {
        const auto [it, added] = m_index.try_emplace(v.name, m_vars.size());
        if (added) {
            m_vars.push_back(std::move(v));
        } else {
            m_vars[it->second] = std::move(v);
        }
    }
    void setAll(const std::vector<Variable>& vars) {
        for (const auto& v : vars) set(v);
    }
    std::vector<Variable>& vars() { return m_vars; }

private:
    std::vector<Variable> m_vars;
    std::unordered_map<std::string, std::size_t> m_index;
};

// One --env-from: every field of a secret as a variable.
struct EnvFrom {
    std::string prefix;
    refs::Reference secret;  // no field
    std::size_t known = 0;   // the secret's place among the secrets looked up
};

// "--env #2": a flag is named by its place among its kind, because what was
// given with it may be a value given by mistake.
std::string nth(std::string_view flag, std::size_t index) {
    return std::string(flag) + " #" + std::to_string(index + 1);
}

// The flags of run, read up to "--".
struct RunFlags {
    std::vector<std::string> envs;
    std::vector<std::string> envFiles;
    std::vector<std::string> envFroms;
    std::string reason;
    bool mask = false;
    bool help = false;
    std::vector<std::string> program;
};

bool parseRunFlags(const std::vector<std::string>& args, RunFlags& f) {
    const ValueFlag flags[] = {{.name = "--env", .values = &f.envs},
                               {.name = "--env-file", .fileName = true, .values = &f.envFiles},
                               {.name = "--env-from", .values = &f.envFroms},
                               {.name = "--reason", .value = &f.reason}};
    const Switch switches[] = {{"--help", &f.help}, {"-h", &f.help}, {"--mask", &f.mask}};
    // The program's words come only after "--" (see parseRunGlobalFlags).
    return parseOwnFlags(args, flags, switches, &f.program);
}

// The variables of this process's environment; any name is taken as it is.
void readEnvironment(Environment& env) {
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view value = entry.substr(eq + 1);
        std::string name(entry.substr(0, eq));
        std::string origin = "environment variable " + name;
        env.set({std::move(name), std::string(value), std::move(origin), refs::hasScheme(value)});
    }
}

// The definitions of an env file; a value that begins with vestrane://, quoted
// or not, is a reference.
base::Status readEnvFile(const std::string& path, std::vector<Variable>& out) {
    const std::string text = TRY(readInput(path, kMaxEnvFileSize));
    auto defs = refs::parseEnvFile(text);
    // "pg.env line 3: ...": the line, never its text, which may be a secret.
    if (!defs) return base::Error(path + " " + defs.error().text());
    for (auto& d : *defs) {
        const bool reference = refs::hasScheme(d.value);
        out.push_back({std::move(d.name), std::move(d.value), path + " line " + std::to_string(d.line), reference});
    }
    return {};
}

// NAME=REF of --env; the rest of the text is a value given by mistake as
// often as not, so messages name the flag by its place.
base::Result<Variable> readEnvFlag(const std::string& e, std::size_t index) {
    const std::size_t eq = e.find('=');
    if (eq == std::string::npos) return base::Error(nth("--env", index) + ": want NAME=REF, and there is no \"=\"");
    const std::string name = e.substr(0, eq);
    if (!refs::isValidEnvName(name)) return base::Error(nth("--env", index) + ": " + std::string(refs::kInvalidEnvName));
    const std::string_view value = std::string_view(e).substr(eq + 1);
    if (!refs::startsLikeReference(value)) {
        return base::Error(nth("--env", index) + ": want NAME=REF, and what follows \"=\" is no vestrane:// reference");
    }
    return Variable{name, std::string(value), "--env " + name, true};
}

// What the flags give beside the process's environment, in the order they
// override it: env files in order, then --env.
base::Result<std::vector<Variable>> readOverrides(const RunFlags& f) {
    std::vector<Variable> out;
    for (const auto& file : f.envFiles) TRY(readEnvFile(file, out));
    for (std::size_t i = 0; i < f.envs.size(); ++i) out.push_back(TRY(readEnvFlag(f.envs[i], i)));
    return out;
}

// [PREFIX=]vestrane://SECRET of each --env-from; a secret named twice is
// looked up once.
base::Result<std::vector<EnvFrom>> readEnvFroms(const RunFlags& f, std::vector<refs::Reference>& secrets) {
    std::vector<EnvFrom> out;
    for (std::size_t i = 0; i < f.envFroms.size(); ++i) {
        std::string_view spec = f.envFroms[i];
        EnvFrom e;
        if (!refs::startsLikeReference(spec)) {
            const std::size_t eq = spec.find('=');
            if (eq != std::string_view::npos) {
                e.prefix = std::string(spec.substr(0, eq));
                spec.remove_prefix(eq + 1);
            }
        }
        // Whatever follows PREFIX gives a valid name, unless PREFIX cannot
        // begin one.
        if (!e.prefix.empty() && !refs::isValidEnvName(e.prefix)) {
            return base::Error(nth("--env-from", i) + ": PREFIX does not begin a valid name (a name is a letter or _, "
                                                      "then letters, digits or _)");
        }
        auto secret = refs::parseSecretReference(spec);
        if (!secret) return std::move(secret).error().wrap(nth("--env-from", i));
        e.secret = std::move(*secret);
        auto same = std::find_if(secrets.begin(), secrets.end(),
                                 [&](const refs::Reference& r) { return refs::sameSecret(r, e.secret); });
        if (same == secrets.end()) same = secrets.insert(secrets.end(), e.secret);
        e.known = static_cast<std::size_t>(same - secrets.begin());
        out.push_back(std::move(e));
    }
    return out;
}

// The variables of every --env-from, from the field lists of step 1. Checked
// before any value is asked for: each name valid, and no name given twice.
base::Result<std::vector<Variable>> expandEnvFroms(const std::vector<EnvFrom>& froms,
                                                   std::span<const refs::KnownSecret> known) {
    std::vector<Variable> out;
    // name -> the --env-from and the field that gave it
    std::unordered_map<std::string, std::pair<std::size_t, std::string>> given;
    for (std::size_t i = 0; i < froms.size(); ++i) {
        const refs::KnownSecret& s = known[froms[i].known];
        if (!s.detail.Fields) continue;
        const std::string where = nth("--env-from", i) + " (secret " + base::quote(s.secret.secretLabel()) + ")";
        for (const auto& field : *s.detail.Fields) {
            const std::string name = refs::envNameForKey(froms[i].prefix, field.Key);
            const std::string origin = where + ", field " + base::quote(field.Key) + " as " + name;
            if (field.Key.empty() || !refs::isValidEnvName(name)) {
                return base::Error(origin + ": " + std::string(refs::kInvalidEnvName));
            }
            const auto [it, added] = given.try_emplace(name, i, field.Key);
            if (!added) {
                const auto& [other, otherKey] = it->second;
                if (other == i) {
                    return base::Error(where + ": fields " + base::quote(otherKey) + " and " + base::quote(field.Key) +
                                       " both give the name " + name);
                }
                return base::Error(where + ": field " + base::quote(field.Key) + " gives the name " + name +
                                   ", as field " + base::quote(otherKey) + " of " + nth("--env-from", other) + " does");
            }
            out.push_back({name, refs::formatReference(s.secret, field.Key), origin, true});
        }
    }
    return out;
}

// The references of `vars`, each with the variable it belongs to.
base::Status collectReferences(const std::vector<Variable>& vars, std::vector<refs::Reference>& refList,
                               std::vector<std::size_t>& refVars) {
    refList.clear();
    refVars.clear();
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (!vars[i].reference) continue;
        auto ref = refs::parseReference(vars[i].text);
        if (!ref) return std::move(ref).error().wrap(vars[i].origin);
        refList.push_back(std::move(*ref));
        refVars.push_back(i);
    }
    return {};
}

}  // namespace

bool runFlagTakesValue(std::string_view word) {
    return word == "--env" || word == "--env-file" || word == "--env-from" || word == "--reason";
}

ExitCode runRun(const std::vector<std::string>& args) {
    RunFlags flags;
    if (!parseRunFlags(args, flags)) return ExitCode::Failure;
    if (flags.help) {
        printRunHelp();
        return ExitCode::Success;
    }
    if (flags.program.empty()) return usageError("no program to run; usage: " + std::string(kProgramUsage));
    std::vector<refs::Reference> fromSecrets;
    auto froms = readEnvFroms(flags, fromSecrets);
    if (!froms) return usageError(froms.error().text());

    // A remote run goes to the relay helper before an env file is read: a
    // pipe, a FIFO or a process substitution can be read once.
    handOffBeforeReadingInput();
    auto overrides = readOverrides(flags);
    if (!overrides) return usageError(overrides.error().text());
    Environment env;
    readEnvironment(env);
    std::vector<refs::Reference> refList;
    std::vector<std::size_t> refVars;  // the variable each reference belongs to
    if (froms->empty()) {
        env.setAll(*overrides);
        if (auto s = collectReferences(env.vars(), refList, refVars); !s.ok()) return usageError(s.error().text());
    } else {
        // What --env-from sets is known only from step 1; the references
        // that nothing can override are checked before that is asked.
        std::vector<std::size_t> unused;
        if (auto s = collectReferences(*overrides, refList, unused); !s.ok()) return usageError(s.error().text());
    }
    std::vector<Variable>& vars = env.vars();

    refs::Purpose purpose;
    purpose.kind = refs::Purpose::Kind::Run;
    purpose.program = base::baseName(flags.program.front());
    purpose.reason = flags.reason;
    std::vector<base::SecretString> values;
    std::vector<bool> sensitive;
    if (!refList.empty() || !froms->empty()) {
        const ExitCode code = withClient([&](protocol::SecretClient& client) {
            if (froms->empty()) return resolveReferences(client, refList, purpose, values, &sensitive);
            std::vector<refs::KnownSecret> known(fromSecrets.size());
            for (std::size_t i = 0; i < fromSecrets.size(); ++i) {
                known[i].secret = fromSecrets[i];
                if (const ExitCode c = lookUpSecret(client, fromSecrets[i], purpose, known[i].detail);
                    c != ExitCode::Success) {
                    return c;
                }
            }
            auto expanded = expandEnvFroms(*froms, known);
            if (!expanded) return usageError(expanded.error().text());
            // The environment, then --env-from, then env files and --env.
            env.setAll(*expanded);
            env.setAll(*overrides);
            if (auto s = collectReferences(vars, refList, refVars); !s.ok()) return usageError(s.error().text());
            return resolveReferences(client, refList, purpose, values, &sensitive, known);
        });
        if (code != ExitCode::Success) return code;
    }

    for (std::size_t r = 0; r < refVars.size(); ++r) {
        if (values[r].view().find('\0') != std::string_view::npos) {
            return usageError(vars[refVars[r]].name + ": the value holds a NUL byte, which no environment can carry");
        }
    }

    // "NAME=VALUE" for every variable; those that hold a value are wiped
    // when they go, which is only when the program could not be started.
    std::vector<base::SecretString> entries(vars.size());
    std::vector<std::size_t> valueOf(vars.size(), refVars.size());  // the value of each variable, if it has one
    for (std::size_t r = 0; r < refVars.size(); ++r) valueOf[refVars[r]] = r;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const std::size_t r = valueOf[i];
        entries[i].assign(vars[i].name + "=", r < refVars.size() ? values[r].view() : std::string_view(vars[i].text));
    }
    exec::Program p;
    p.name = flags.program.front();
    const char* path = nullptr;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (vars[i].name == "PATH") path = entries[i].view().data() + vars[i].name.size() + 1;
    }
    p.candidates = exec::candidatePaths(p.name, path);
    for (auto& w : flags.program) p.argv.push_back(w.data());
    p.argv.push_back(nullptr);
    for (auto& e : entries) p.envp.push_back(e.bytes().data());
    p.envp.push_back(nullptr);

    if (!flags.mask) {
        flushOutput();
        return startFailed(exec::replaceProcess(p));
    }

    // Only what the app holds back is masked: a host, a port or a user name
    // from a plain field is no secret, and masking it would change output
    // that programs and people rely on.
    std::vector<refs::OutputMask::Secret> secrets;
    for (std::size_t r = 0; r < refVars.size(); ++r) {
        if (!sensitive[r]) continue;
        const std::string& name = vars[refVars[r]].name;
        if (!values[r].empty() && values[r].size() < refs::OutputMask::kMinLength) {
            output::Stderr() << "Warning: the value of " << output::field(name) << " is shorter than "
                             << refs::OutputMask::kMinLength << " bytes and is not masked\n";
        }
        secrets.push_back({name, values[r]});
    }
    values.clear();
    flushOutput();
    auto ran = exec::runMasked(p, secrets);
    secrets.clear();
    if (!ran) return startFailed(ran.error());
    if (ran->outputError) {
        // Our output failed the program: a failure of ours, unless the
        // program failed on its own account.
        (void)outputFailure(*ran->outputError);
        const bool ownFailure = WIFEXITED(ran->status) ? WEXITSTATUS(ran->status) != 0
                                                       : WTERMSIG(ran->status) != SIGPIPE;
        return ownFailure ? childStatus(ran->status) : ExitCode::Failure;
    }
    if (WIFSIGNALED(ran->status)) {
        // We end as the program did, so that a shell or a supervisor sees
        // what it would see without us (a loop stops at Ctrl-C).
        flushOutput();
        exec::endBySignal(WTERMSIG(ran->status));
    }
    return childStatus(ran->status);
}

}  // namespace vestrane::cmd
