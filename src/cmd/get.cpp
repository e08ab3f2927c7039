#include <iostream>

#include "base/quote.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/runtime.h"
#include "output/formatter.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kGetHelp =
    "Usage: vestrane get <name> [flags]\n"
    "\n"
    "Retrieve a secret by name or ID. This is a two-step process:\n"
    "\n"
    "  Step 1: Get secret metadata (name, provider, fields, tags).\n"
    "          Sensitive field values are NOT included \u2014 only field labels and types.\n"
    "\n"
    "  Step 2: Fetch sensitive field values (blobs) using --fields.\n"
    "          This uses a separate authorization scope and may prompt again.\n"
    "\n"
    "Flags:\n"
    "  --id <uuid>              Look up by secret ID instead of name\n"
    "  --fields <k1,k2,...>     Fetch sensitive field values (comma-separated field keys)\n"
    "\n"
    "Examples:\n"
    "  vestrane get \"OpenAI API Key\"\n"
    "  vestrane get --id 550e8400-e29b-41d4-a716-446655440000\n"
    "  vestrane get \"GitHub Token\" --fields access_token\n"
    "  vestrane get --id <id> --fields api_key,client_secret\n"
    "\n"
    "Two-step workflow:\n"
    "  # 1. Get metadata\n"
    "  vestrane get \"My Secret\"\n"
    "\n"
    "  # 2. Fetch the actual secret value\n"
    "  vestrane get --id <id> --fields api_key\n";

}  // namespace

void printGetHelp() { std::cerr << kGetHelp; }

std::string buildGetReason(const std::string& name) {
    if (!name.empty()) return "View details for " + base::quote(name);
    return "View item details";
}

std::string buildBlobReason(const std::vector<std::string>& keys) {
    if (keys.size() == 1) return "Read sensitive field " + base::quote(keys.front());
    if (keys.empty()) return "Read sensitive values";
    return "Read " + std::to_string(keys.size()) + " sensitive fields";
}

int getBlobs(secretClient& client, const std::string& secretID, const std::string& fieldsText) {
    const std::vector<std::string> keys = splitAll(fieldsText, ',');
    auto result = client.GetSecretBlobs(secretID, keys, buildBlobReason(keys));
    if (int code = checkResult(result); code >= 0) return code;
    if (flagJSON) {
        (void)output::PrintJSON(std::cout, result->Values);
    } else {
        output::PrintBlobValues(std::cout, result->Values, keys);
    }
    return 0;
}

int runGet(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printGetHelp();
        return 0;
    }
    std::string name;
    std::string id;
    std::string fields;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--id") {
            takeValue(args, i, id);
        } else if (a == "--fields") {
            takeValue(args, i, fields);
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "Unknown flag: " << a << "\n";
            return 4;
        } else {
            name = a;
        }
    }
    if (name.empty() && id.empty()) {
        printGetHelp();
        return 4;
    }

    int code = 0;
    auto client = openClientForCommand(code);
    if (!client) return code;
    CloseOnExit<ClientPtr> closer{*client};

    if (!id.empty() && !fields.empty()) return getBlobs(**client, id, fields);

    auto result = (*client)->GetSecret(protocol::SecretQuery{name, id}, buildGetReason(name));
    if (int rc = checkResult(result); rc >= 0) return rc;
    if (!fields.empty() && result->Secret) return getBlobs(**client, result->Secret->ID, fields);
    if (flagJSON) {
        (void)output::PrintJSON(std::cout, *result);
    } else if (result->Secret) {
        output::PrintSecretDetail(std::cout, *result->Secret);
    }
    return 0;
}

}  // namespace vestrane::cmd
