/*
 * Implements inject, which reads a template, resolves every reference in it, and writes the filled
 * text to a file or to standard output. The order of steps matters. Flags are read strictly, and
 * the output file is checked first. The remote hand-off happens before input is read. Then the
 * template is parsed, and all references are resolved within one client call. Only after that is
 * the text filled and written, so a failed reference leaves no partial output. Resolved values and
 * the filled text are held as SecretString.
 */
#include "base/paths.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/references.h"
#include "cmd/runtime.h"
#include "cmd/transport.h"
#include "refs/template.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kInjectHelp =
    "Usage: vestrane inject [-i <file>] [-o <file>] [flags]\n"
    "\n"
    "Fill a template with secret values. Every {{ vestrane://SECRET/FIELD }} is\n"
    "replaced by the value of that field (the spaces inside the braces are\n"
    "optional); every other byte is copied as it is, including {{ ... }} that\n"
    "holds no vestrane:// reference. References are written as for \"vestrane read\".\n"
    "A placeholder that begins with vestrane: must be closed by }} on its line.\n"
    "\n"
    "Filters after the reference write the value in the form the file needs,\n"
    "applied left to right (a | inside a reference is written %7C):\n"
    "  {{ vestrane://S/f | json }}       a JSON string literal with its quotes (YAML too)\n"
    "  {{ vestrane://S/f | shell }}      one POSIX shell word, single-quoted\n"
    "  {{ vestrane://S/f | base64 }}     standard base64 with padding\n"
    "  {{ vestrane://S/f | urlencode }}  every byte but A-Z a-z 0-9 - . _ ~ as %XX\n"
    "\n"
    "All references are resolved first, each secret once. If one fails, nothing\n"
    "is written. A template may hold up to 16 MiB.\n"
    "\n"
    "Flags:\n"
    "  -i <file>          Read the template from <file> (default: standard input)\n"
    "  -o <file>          Write the result to <file> (mode 0600) instead of standard output\n"
    "  --force            Replace the -o file if it exists\n"
    "  --reason <text>    Reason shown in the approval prompt\n"
    "\n"
    "A flag that needs a value and is given last, or an empty -i or -o, is an\n"
    "error: nothing is filled. --reason=<text> works too.\n"
    "\n"
    "Examples:\n"
    "  vestrane inject -i config.yml.tmpl -o config.yml\n"
    "  echo 'DATABASE_URL=postgres://app:{{ vestrane://Production DB/password | urlencode }}@db/app' | vestrane inject\n";

void printInjectHelp() { output::Stderr() << kInjectHelp; }

}  // namespace

ExitCode runInject(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printInjectHelp();
        return ExitCode::Success;
    }
    std::string inFile;
    std::string outFile;
    refs::Purpose purpose;
    purpose.kind = refs::Purpose::Kind::Fill;
    bool force = false;
    const ValueFlag flags[] = {
        {"-i", &inFile, nullptr, true}, {"-o", &outFile, nullptr, true}, {"--reason", &purpose.reason}};
    const Switch switches[] = {{"--force", &force}};
    if (!parseOwnFlags(args, flags, switches)) return ExitCode::Failure;
    // A refused output file stops the run before the template is read or any secret is requested.
    if (!outFile.empty() && !outputFileAllowed(outFile, force)) return ExitCode::Failure;

    // A remote run goes to the relay helper before a byte of the template
    // is read: a pipe, a FIFO or a process substitution can be read once.
    handOffBeforeReadingInput();
    // An empty `inFile` means standard input. Any read failure, including one tied to the size
    // limit, becomes a usage error carrying readInput's text.
    auto in = readInput(inFile, kMaxTemplateSize);
    if (!in) return usageError(in.error().text());
    const std::string text = std::move(*in);
    // Only the file's base name goes into the purpose; standard input leaves `document` unset.
    if (!inFile.empty()) purpose.document = base::baseName(inFile);
    auto parsed = refs::parseTemplate(text);
    if (!parsed) return usageError(parsed.error().wrap(inFile.empty() ? "standard input" : inFile).text());

    std::vector<base::SecretString> values;
    // A template with no references contacts nobody and is filled from an empty value list.
    if (!parsed->refs.empty()) {
        const ExitCode code = withClient([&](protocol::SecretClient& client) {
            return resolveReferences(client, parsed->refs, purpose, values);
        });
        if (code != ExitCode::Success) return code;
    }
    base::SecretString filled;
    // Errors are prefixed with the input's name, or with "standard input" when the template came
    // from there.
    if (auto s = refs::fillTemplate(text, *parsed, values, filled); !s.ok()) {
        return usageError(s.error().wrap(inFile.empty() ? "standard input" : inFile).text());
    }
    if (!outFile.empty()) return writeOutputFile(outFile, filled.view(), force);
    return writeStdout(filled.view(), false);
}

}  // namespace vestrane::cmd
