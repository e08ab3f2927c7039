#include <iostream>

#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "output/formatter.h"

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

}  // namespace

void printAddHelp() { std::cerr << kAddHelp; }

int runAdd(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printAddHelp();
        return 0;
    }
    protocol::AddSecretHint given;
    bool hinted = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = a == "--app" ? &given.App : a == "--secret-name" ? &given.Name : nullptr;
        if (target) {
            // Any value, even an empty one, means the hint is sent.
            if (takeValue(args, i, *target)) hinted = true;
        } else {
            std::cerr << "Unknown flag: " << a << "\n";
            return 4;
        }
    }

    int code = 0;
    auto client = openClientForCommand(code);
    if (!client) return code;
    CloseOnExit<ClientPtr> closer{*client};

    auto result = (*client)->AddSecret(hinted ? std::optional(given) : std::nullopt);
    if (int rc = checkResult(result); rc >= 0) return rc;
    if (flagJSON) {
        (void)output::PrintJSON(std::cout, *result);
    } else {
        std::cout << "Secret added: " << result->SecretID << "\n";
    }
    return 0;
}

}  // namespace vestrane::cmd
