#include <iostream>

#include "base/quote.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/listing.h"
#include "cmd/runtime.h"
#include "output/formatter.h"
#include "socket/list_opts.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kListHelp =
    "Usage: vestrane list [flags]\n"
    "\n"
    "List all secrets in the vault. The first request for a new agent usually\n"
    "prompts for approval; later browse requests are reused until expiry.\n"
    "\n"
    "Flags:\n"
    "  --provider <id>       Filter by provider (e.g. github, openai)\n"
    "  --tags <t1,t2,...>    Filter by tags (comma-separated, all must match)\n"
    "  --limit <n>           Max results to return (default: all)\n"
    "  --offset <n>          Skip first N results\n"
    "\n"
    "Examples:\n"
    "  vestrane list\n"
    "  vestrane list --provider github\n"
    "  vestrane list --tags dev,ci\n"
    "  vestrane list --limit 10 --offset 5\n";

}  // namespace

void printListHelp() { std::cerr << kListHelp; }

std::string buildListReason(const socket::ListOpts& opts) {
    if (!opts.Search.empty()) return "Search vault items for " + base::quote(opts.Search);
    if (!opts.Provider.empty()) return "Browse " + opts.Provider + " items";
    if (!opts.Tags.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < opts.Tags.size(); ++i) {
            if (i) joined += ", ";
            joined += opts.Tags[i];
        }
        return "Browse items tagged " + joined;
    }
    return "Browse vault items";
}

std::vector<std::string> splitTags(const std::string& text) {
    if (text.empty()) return {};
    return splitAll(text, ',');
}

int runListRequest(socket::ListOpts opts) {
    opts.Reason = buildListReason(opts);
    int code = 0;
    auto client = openClientForCommand(code);
    if (!client) return code;
    CloseOnExit<ClientPtr> closer{*client};

    auto result = (*client)->ListSecrets(opts);
    if (int rc = checkResult(result); rc >= 0) return rc;
    if (flagJSON) {
        (void)output::PrintJSON(std::cout, *result);
    } else {
        static const std::vector<protocol::SecretSummary> kNone;
        output::PrintSecretList(std::cout, std::cerr, result->Secrets ? *result->Secrets : kNone, result->Total,
                                opts.Offset, opts.Limit);
    }
    return 0;
}

int runList(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printListHelp();
        return 0;
    }
    socket::ListOpts opts;
    std::string tags;
    std::string value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--provider") {
            takeValue(args, i, opts.Provider);
        } else if (a == "--tags") {
            takeValue(args, i, tags);
        } else if (a == "--limit") {
            if (takeValue(args, i, value)) opts.Limit = parseCount(value);
        } else if (a == "--offset") {
            if (takeValue(args, i, value)) opts.Offset = parseCount(value);
        } else {
            std::cerr << "Unknown flag: " << a << "\n";
            return 4;
        }
    }
    opts.Tags = splitTags(tags);
    return runListRequest(std::move(opts));
}

}  // namespace vestrane::cmd
