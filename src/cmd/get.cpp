/*
 * Implements get in two steps. Without --fields it fetches a secret's metadata and prints it; with
 * --fields it fetches the named field values. Requests run through withClient, and finish and show
 * turn each answer into an exit code and output. With both --id and --fields, the metadata step is
 * skipped. With a name and --fields, the ID returned by the first step feeds the second.
 */
#include "base/quote.h"
#include "base/wipe.h"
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

void printGetHelp() { output::Stderr() << kGetHelp; }

// A lookup by ID alone has an empty name and gets the generic text.
std::string buildGetReason(const std::string& name) {
    if (!name.empty()) return "View details for " + base::quote(name);
    return "View item details";
}

std::string buildBlobReason(const std::vector<std::string>& keys) {
    // Size 1 is checked before empty. For example, {"a","b","c"} gives "Read 3 sensitive fields".
    if (keys.size() == 1) return "Read sensitive field " + base::quote(keys.front());
    if (keys.empty()) return "Read sensitive values";
    return "Read " + std::to_string(keys.size()) + " sensitive fields";
}

ExitCode getBlobs(protocol::SecretClient& client, const std::string& secretID, const std::string& fieldsText) {
    // splitAll keeps empty pieces and spaces, so "a,,b" asks for three keys, one of them empty,
    // and "a, b" asks for " b".
    const std::vector<std::string> keys = splitAll(fieldsText, ',');
    auto blobs = client.GetSecretBlobs(secretID, keys, buildBlobReason(keys));
    const ExitCode code = finish(blobs, [&](const auto& result) {
        return show(result.Values, [&] { output::PrintBlobValues(output::Stdout(), result.Values, keys); });
    });
    // The values are on their way out; no copy of ours stays behind.
    (void)output::Stdout().flush();
    // Only a successful answer holds values to wipe. The flush result is dropped and the wipe
    // proceeds regardless.
    if (blobs) base::wipe(blobs->Values);
    return code;
}

}  // namespace

ExitCode runGet(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printGetHelp();
        return ExitCode::Success;
    }
    std::string id;
    std::string fields;
    std::vector<std::string> words;
    const ValueFlag flags[] = {{"--id", &id}, {"--fields", &fields}};
    if (!parseFlags(args, flags, &words)) return ExitCode::Failure;
    // The last plain word is the name and earlier ones are ignored. For example, "get a b" looks
    // up "b".
    const std::string name = words.empty() ? std::string() : words.back();
    if (name.empty() && id.empty()) {
        printGetHelp();
        return ExitCode::Failure;
    }

    return withClient([&](protocol::SecretClient& client) {
        // With --id and --fields, no metadata request is made.
        if (!id.empty() && !fields.empty()) return getBlobs(client, id, fields);
        return finish(client.GetSecret(protocol::SecretQuery{name, id}, buildGetReason(name)),
                      [&](const auto& result) {
                          // If the answer carries no Secret, this falls back to showing the result
                          // instead of fetching values.
                          if (!fields.empty() && result.Secret) return getBlobs(client, result.Secret->ID, fields);
                          return show(result, [&] {
                              if (result.Secret) output::PrintSecretDetail(output::Stdout(), *result.Secret);
                          });
                      });
    });
}

}  // namespace vestrane::cmd
