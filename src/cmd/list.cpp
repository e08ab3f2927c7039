#include "base/quote.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/listing.h"
#include "cmd/runtime.h"
#include "output/formatter.h"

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

void printListHelp() { output::Stderr() << kListHelp; }

}  // namespace

std::string buildListReason(const protocol::ListOpts& opts) {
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

ExitCode runListRequest(protocol::ListOpts opts) {
    opts.Reason = buildListReason(opts);
    return withClient([&](protocol::SecretClient& client) {
        auto listed = client.ListSecretsForPrinting(opts);
        if (!listed) return reportFailure(listed.error());
        if (listed->view) {
            // An answer read as a view prints what its records would; it
            // never carries an error.
            if (flagJSON) {
                (void)output::PrintJSON(output::Stdout(), *listed->view);
            } else {
                output::PrintSecretList(output::Stdout(), output::Stderr(), *listed->view, opts.Offset, opts.Limit);
            }
            return ExitCode::Success;
        }
        return finish(base::Result(std::move(*listed->records)), [&](const auto& result) {
            return show(result, [&] {
                static const std::vector<protocol::SecretSummary> kNone;
                output::PrintSecretList(output::Stdout(), output::Stderr(), result.Secrets ? *result.Secrets : kNone,
                                        result.Total, opts.Offset, opts.Limit);
            });
        });
    });
}

ExitCode runList(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printListHelp();
        return ExitCode::Success;
    }
    protocol::ListOpts opts;
    std::string tags;
    std::string limit;
    std::string offset;
    const ValueFlag flags[] = {
        {"--provider", &opts.Provider}, {"--tags", &tags}, {"--limit", &limit}, {"--offset", &offset}};
    if (!parseFlags(args, flags)) return ExitCode::Failure;
    opts.Limit = parseCount(limit);
    opts.Offset = parseCount(offset);
    opts.Tags = splitTags(tags);
    return runListRequest(std::move(opts));
}

}  // namespace vestrane::cmd
