#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/listing.h"
#include "output/writer.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kSearchHelp =
    "Usage: vestrane search <query> [flags]\n"
    "\n"
    "Search secrets by name. Results are paginated (default 5 per page).\n"
    "The first request for a new agent usually prompts for approval; later\n"
    "search requests are reused until expiry.\n"
    "\n"
    "Arguments:\n"
    "  <query>               Search query (matched against secret names)\n"
    "\n"
    "Flags:\n"
    "  --provider <id>       Filter by provider (e.g. github, openai)\n"
    "  --tags <t1,t2,...>    Filter by tags (comma-separated, all must match)\n"
    "  --page <n>            Page number (starts at 1)\n"
    "  --limit <n>           Max results per page (default: 5)\n"
    "\n"
    "Examples:\n"
    "  vestrane search production\n"
    "  vestrane search \"api key\"\n"
    "  vestrane search github --tags dev\n"
    "  vestrane search openai --page 2\n";

constexpr std::int64_t kDefaultPageSize = 5;

void printSearchHelp() { output::Stderr() << kSearchHelp; }

}  // namespace

ExitCode runSearch(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printSearchHelp();
        return ExitCode::Success;
    }
    protocol::ListOpts opts;
    std::string tags;
    std::string limit;
    std::string page;
    bool limitGiven = false;
    std::vector<std::string> words;
    const ValueFlag flags[] = {
        {"--provider", &opts.Provider}, {"--tags", &tags}, {"--limit", &limit, &limitGiven}, {"--page", &page}};
    if (!parseFlags(args, flags, &words)) return ExitCode::Failure;
    std::string query;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) query += ' ';
        query += words[i];
    }
    if (query.empty()) {
        printSearchHelp();
        return ExitCode::Failure;
    }
    opts.Limit = limitGiven ? parseCount(limit) : kDefaultPageSize;
    if (const std::int64_t n = parseCount(page); n > 0) {
        if (opts.Limit == 0) opts.Limit = kDefaultPageSize;
        // Wraps like the protocol's integers rather than overflowing.
        opts.Offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(n - 1) *
                                                static_cast<std::uint64_t>(opts.Limit));
    }
    opts.Search = std::move(query);
    opts.Tags = splitTags(tags);
    return runListRequest(std::move(opts));
}

}  // namespace vestrane::cmd
