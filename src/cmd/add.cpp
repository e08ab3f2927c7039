/*
 * Runs the add command: it prints help when asked, reads two optional hint flags, and asks the app
 * through a protocol client to create a secret. It prints the new secret's ID once the request
 * completes. The hint is sent whole, or not at all, depending on whether either flag took a value.
 */
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "output/formatter.h"
#include "output/safe_text.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kAddHelp =
    "Usage: vestrane add [flags]\n"
    "\n"
    "Request the vestrane app to create a new secret. The app will open\n"
    "a UI dialog for the user to fill in the secret details. The command waits\n"
    "until the user completes or cancels the operation.\n"
    "\n"
    "Flags:\n"
    "  --app <provider>        Hint: pre-select a provider (e.g. github, openai)\n"
    "  --secret-name <name>    Hint: pre-fill the secret name\n"
    "\n"
    "Examples:\n"
    "  vestrane add\n"
    "  vestrane add --app github\n"
    "  vestrane add --app openai --secret-name \"Production Key\"\n";

void printAddHelp() { output::Stderr() << kAddHelp; }

}  // namespace

ExitCode runAdd(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printAddHelp();
        return ExitCode::Success;
    }
    protocol::AddSecretHint given;
    // Any value, even an empty one, means the hint is sent.
    bool hinted = false;
    // Both flags share one `hinted` marker, so a value for either sends the whole hint, and the
    // other member keeps its default. parseFlags sets the marker only when a value is taken, so
    // "--app" given last leaves it false.
    const ValueFlag flags[] = {{"--app", &given.App, &hinted}, {"--secret-name", &given.Name, &hinted}};
    if (!parseFlags(args, flags)) return ExitCode::Failure;

    return withClient([&](protocol::SecretClient& client) {
        // The success line is written only inside show's callback, and the ID passes through
        // output::field rather than being written raw.
        return finish(client.AddSecret(hinted ? std::optional(given) : std::nullopt), [&](const auto& result) {
            return show(result, [&] { output::Stdout() << "Secret added: " << output::field(result.SecretID) << "\n"; });
        });
    });
}

}  // namespace vestrane::cmd
