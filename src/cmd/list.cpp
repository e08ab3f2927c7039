/*
 * Implements list. It reads filter and paging flags into ListOpts, derives a reason text from
 * them, and asks the client for the listing. The client offers the raw answer through a callback
 * to ListPrinter::take, and a printer that accepts it writes JSON or a table directly. Otherwise
 * the decoded list goes through finish and show, and PrintSecretList pages it with the same offset
 * and limit.
 */
#include "base/quote.h"
#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/listing.h"
#include "cmd/runtime.h"
#include "output/formatter.h"
#include "output/list_printer.h"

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
    // Only the first non-empty criterion, in the order search, provider, tags, is named. For
    // example, provider "github" with tags {"dev","ci"} gives "Browse github items", while tags
    // alone give "Browse items tagged dev, ci".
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
    // An empty text means no tags, whereas splitAll("") would give one empty tag.
    if (text.empty()) return {};
    return splitAll(text, ',');
}

ExitCode runListRequest(protocol::ListOpts opts) {
    opts.Reason = buildListReason(opts);
    return withClient([&](protocol::SecretClient& client) {
        std::unique_ptr<output::ListPrinter> printer;
        // The callback reports whether a printer took the payload; a null printer means it was
        // declined and the normal path runs.
        auto listed = client.ListSecretsForPrinting(opts, [&](std::unique_ptr<protocol::FramePayload>& payload) {
            printer = output::ListPrinter::take(payload);
            return printer != nullptr;
        });
        if (!listed) return reportFailure(listed.error());
        if (printer) {
            // An answer the printer takes prints what its records would; it
            // never carries an error.
            if (flagJSON) {
                (void)printer->printJSON(output::Stdout());
            } else {
                printer->printTable(output::Stdout(), output::Stderr(), opts.Offset, opts.Limit);
            }
            return ExitCode::Success;
        }
        // When no printer took the answer, the decoded answer is moved into a fresh Result, so
        // finish handles it as other commands do.
        return finish(base::Result(std::move(**listed)), [&](const auto& result) {
            return show(result, [&] {
                // A missing Secrets list is printed as an empty one rather than skipped.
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
    // Empty or malformed text gives 0. For example, "--limit abc" gives 0 and "--limit -5" gives
    // -5.
    opts.Limit = parseCount(limit);
    opts.Offset = parseCount(offset);
    opts.Tags = splitTags(tags);
    return runListRequest(std::move(opts));
}

}  // namespace vestrane::cmd
