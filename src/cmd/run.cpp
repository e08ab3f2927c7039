#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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
#include "refs/mask.h"

extern char** environ;

namespace vestrane::cmd {

namespace {

constexpr std::string_view kRunHelp =
    "Usage: vestrane run [flags] -- <program> [args...]\n"
    "\n"
    "Run a program with secret values in its environment, without printing them.\n"
    "\n"
    "The values come from --env NAME=REF, from the NAME=VALUE lines of --env-file\n"
    "files whose VALUE is a reference, and from every variable of this environment\n"
    "whose whole value is a reference (export DB_PASS=vestrane://Prod%20DB/password).\n"
    "A variable set in several places takes the last: this environment, the env\n"
    "files in order, then --env. References are written as for \"vestrane read\".\n"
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
    "  --env-file <file>    Read NAME=VALUE lines; blank lines and # comments are\n"
    "                       skipped, other values are passed as written (repeatable)\n"
    "  --mask               Run the program as a child and replace every sensitive\n"
    "                       value of 4 bytes or more in its output with\n"
    "                       <redacted:NAME> (best effort); values of plain fields\n"
    "                       (a host, a port, a user name) are not masked\n"
    "  --reason <text>      Reason shown in the approval prompt\n"
    "\n"
    "Examples:\n"
    "  vestrane run --env PGPASSWORD=\"vestrane://Production DB/password\" -- psql -h db app\n"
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
        auto it = std::find_if(m_vars.begin(), m_vars.end(), [&](const Variable& x) { return x.name == v.name; });
        if (it == m_vars.end()) {
            m_vars.push_back(std::move(v));
        } else {
            *it = std::move(v);
        }
    }
    std::vector<Variable>& vars() { return m_vars; }

private:
    std::vector<Variable> m_vars;
};

bool validName(std::string_view name) {
    return !name.empty() && name.find_first_of(" \t") == std::string_view::npos;
}

// The NAME=VALUE lines of an env file: blanks before NAME and a CR line end
// are taken off, the value is kept as written.
base::Status readEnvFile(const std::string& path, Environment& env) {
    const std::string text = TRY(base::readFile(path));
    std::size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view l(text.data() + start, end - start);
        start = end + 1;
        if (l.ends_with('\r')) l.remove_suffix(1);
        const std::size_t first = l.find_first_not_of(" \t");
        if (first == std::string_view::npos || l[first] == '#') continue;
        l.remove_prefix(first);
        const std::string origin = path + " line " + std::to_string(line);
        const std::size_t eq = l.find('=');
        if (eq == std::string_view::npos || !validName(l.substr(0, eq))) {
            return base::Error(origin + ": want NAME=VALUE, got " + base::quote(l));
        }
        const std::string_view value = l.substr(eq + 1);
        env.set({std::string(l.substr(0, eq)), std::string(value), origin, refs::hasScheme(value)});
    }
    return {};
}

// The flags of run, read up to "--".
struct RunFlags {
    std::vector<std::string> envs;
    std::vector<std::string> envFiles;
    std::string reason;
    bool mask = false;
    bool help = false;
    std::vector<std::string> program;
};

bool parseRunFlags(const std::vector<std::string>& args, RunFlags& f) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            f.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return true;
        }
        if (w == "--help" || w == "-h") {
            f.help = true;
        } else if (w == "--mask") {
            f.mask = true;
        } else if (runFlagTakesValue(w)) {
            if (i + 1 == args.size()) break;  // a value flag given last is ignored
            const std::string& value = args[++i];
            if (w == "--env") {
                f.envs.push_back(value);
            } else if (w == "--env-file") {
                f.envFiles.push_back(value);
            } else {
                f.reason = value;
            }
        } else {
            output::Stderr() << "Unknown flag: " << w << "\n";
            return false;
        }
    }
    return true;
}

// The environment the program gets, references not yet resolved.
base::Result<Environment> assemble(const RunFlags& f) {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view value = entry.substr(eq + 1);
        std::string name(entry.substr(0, eq));
        std::string origin = "environment variable " + name;
        env.set({std::move(name), std::string(value), std::move(origin), refs::hasScheme(value)});
    }
    for (const auto& file : f.envFiles) TRY(readEnvFile(file, env));
    for (const auto& e : f.envs) {
        const std::size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0) return base::Error("--env " + base::quote(e) + ": want NAME=REF");
        env.set({e.substr(0, eq), e.substr(eq + 1), "--env " + e.substr(0, eq), true});
    }
    return env;
}

}  // namespace

bool runFlagTakesValue(std::string_view word) { return word == "--env" || word == "--env-file" || word == "--reason"; }

ExitCode runRun(const std::vector<std::string>& args) {
    RunFlags flags;
    if (!parseRunFlags(args, flags)) return ExitCode::Failure;
    if (flags.help) {
        printRunHelp();
        return ExitCode::Success;
    }
    if (flags.program.empty()) return usageError("no program to run; usage: " + std::string(kProgramUsage));

    // A remote run goes to the relay helper before an env file is read: a
    // pipe, a FIFO or a process substitution can be read once.
    handOffBeforeReadingInput();
    auto assembled = assemble(flags);
    if (!assembled) return usageError(assembled.error().text());
    std::vector<Variable>& vars = assembled->vars();

    std::vector<refs::Reference> refList;
    std::vector<std::size_t> refVars;  // the variable each reference belongs to
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (!vars[i].reference) continue;
        auto ref = refs::parseReference(vars[i].text);
        if (!ref) return usageError(vars[i].origin + ": " + ref.error().text());
        refList.push_back(std::move(*ref));
        refVars.push_back(i);
    }

    refs::Purpose purpose;
    purpose.kind = refs::Purpose::Kind::Run;
    purpose.program = base::baseName(flags.program.front());
    purpose.reason = flags.reason;
    std::vector<base::SecretString> values;
    std::vector<bool> sensitive;
    if (!refList.empty()) {
        const ExitCode code = withClient([&](protocol::SecretClient& client) {
            return resolveReferences(client, refList, purpose, values, &sensitive);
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
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const std::size_t r = static_cast<std::size_t>(std::find(refVars.begin(), refVars.end(), i) - refVars.begin());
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
        output::PrintError(output::Stderr(), standardOutputError(*ran->outputError));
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
