#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/references.h"
#include "cmd/runtime.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kReadHelp =
    "Usage: vestrane read <reference> [flags]\n"
    "\n"
    "Print the value of one field of a secret, named by a secret reference:\n"
    "\n"
    "  vestrane://SECRET/FIELD\n"
    "\n"
    "SECRET is the secret's name, or id: followed by its ID; FIELD is the field\n"
    "key, or else its label (\"vestrane fields SECRET\" lists both). Both are\n"
    "percent-decoded: write a / or % inside them as %2F or %25, and the colon of a\n"
    "name that itself begins with \"id:\" as %3A.\n"
    "\n"
    "The value is written exactly as it is stored. A newline follows only when\n"
    "standard output is a terminal, where control characters are shown as escapes.\n"
    "\n"
    "Flags:\n"
    "  -n                 Do not print a newline after the value\n"
    "  -o <file>          Write the value to <file> (mode 0600) instead\n"
    "  --force            Replace <file> if it exists\n"
    "  --reason <text>    Reason shown in the approval prompt\n"
    "  --                 End of flags: the next word is the reference\n"
    "\n"
    "A flag that needs a value and is given last, or an empty -o, is an error:\n"
    "the value is never printed in its place. --reason=<text> works too.\n"
    "\n"
    "Examples:\n"
    "  vestrane read \"vestrane://Production DB/password\"\n"
    "  vestrane read vestrane://id:550e8400-e29b-41d4-a716-446655440000/api_key -o key.txt\n";

void printReadHelp() { output::Stderr() << kReadHelp; }

}  // namespace

ExitCode runRead(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printReadHelp();
        return ExitCode::Success;
    }
    std::string outFile;
    refs::Purpose purpose;
    bool noNewline = false;
    bool force = false;
    std::vector<std::string> words;
    const ValueFlag flags[] = {{"-o", &outFile, nullptr, true}, {"--reason", &purpose.reason}};
    const Switch switches[] = {{"-n", &noNewline}, {"--force", &force}};
    if (!parseOwnFlags(args, flags, switches, &words)) return ExitCode::Failure;
    if (words.empty()) {
        printReadHelp();
        return ExitCode::Failure;
    }
    if (words.size() > 1) return usageError("read takes one reference, got " + std::to_string(words.size()));
    auto ref = refs::parseReference(words.front());
    if (!ref) return usageError(ref.error().text());
    if (!outFile.empty() && !outputFileAllowed(outFile, force)) return ExitCode::Failure;

    std::vector<base::SecretString> values;
    const ExitCode code = withClient([&](protocol::SecretClient& client) {
        return resolveReferences(client, std::span(&*ref, 1), purpose, values);
    });
    if (code != ExitCode::Success) return code;
    if (!outFile.empty()) return writeOutputFile(outFile, values.front().view(), force);
    return writeStdout(values.front().view(), !noNewline);
}

}  // namespace vestrane::cmd
