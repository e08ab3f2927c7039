#include <iostream>

#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/listing.h"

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

}  // namespace

void printSearchHelp() { std::cerr << kSearchHelp; }

int runSearch(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printSearchHelp();
        return 0;
    }
    socket::ListOpts opts;
    std::string tags;
    std::string query;
    std::int64_t page = 0;
    bool limitGiven = false;
    bool haveWord = false;
    std::string value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--provider") {
            takeValue(args, i, opts.Provider);
        } else if (a == "--tags") {
            takeValue(args, i, tags);
        } else if (a == "--limit") {
            if (takeValue(args, i, value)) {
                opts.Limit = parseCount(value);
                limitGiven = true;
            }
        } else if (a == "--page") {
            if (takeValue(args, i, value)) page = parseCount(value);
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "Unknown flag: " << a << "\n";
            return 4;
        } else {
            if (haveWord) query += ' ';
            query += a;
            haveWord = true;
        }
    }
    if (query.empty()) {
        printSearchHelp();
        return 4;
    }
    if (!limitGiven) opts.Limit = kDefaultPageSize;
    if (page > 0) {
        if (opts.Limit == 0) opts.Limit = kDefaultPageSize;
        // Wraps like the protocol's integers rather than overflowing.
        opts.Offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(page - 1) *
                                                static_cast<std::uint64_t>(opts.Limit));
    }
    opts.Search = std::move(query);
    opts.Tags = splitTags(tags);
    return runListRequest(std::move(opts));
}

}  // namespace vestrane::cmd
