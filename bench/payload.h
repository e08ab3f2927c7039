// A list result shaped like a large real answer from the app: about 4 MiB of
// compact JSON with tags, masked and plain fields, and strings that need
// escaping (<, &, quotes, newlines, non-ASCII, U+2028).
#pragma once

#include <algorithm>
#include <string>

#include "json/json.h"
#include "protocol/messages.h"

namespace vestrane::bench {

inline protocol::SecretSummary makeSummary(int i) {
    const std::string n = std::to_string(i);
    protocol::SecretSummary s;
    s.ID = "id-" + std::string(9 - std::min<std::size_t>(9, n.size()), '0') + n;
    s.Name = "Svc <" + n + "> & \"x\"\ncaf\u00e9\u2028";
    s.Provider = i % 3 == 0 ? "github" : (i % 3 == 1 ? "openai" : "aws");
    s.Tags = std::vector<std::string>{"team-" + std::to_string(i % 17), "prod"};
    s.Fields = std::vector<protocol::SecretField>{
        {"username", "User", "text", "u" + n + "@ex.com", "", ""},
        {"api_key", "API key", "password", "", "blob-" + n, "sk-\u2022\u2022" + n},
        {"notes", "Notes", "text", "rotate\t<q> & \u65e5\u672c", "", ""},
    };
    s.CreatedAt = 1700000000 + i;
    s.UpdatedAt = 1700500000 + i;
    return s;
}

// The largest result of such entries whose compact form stays within
// `maxBytes`; `count` gets the number of entries.
inline protocol::ListSecretsResultMessage makeListResult(std::size_t maxBytes, int* count = nullptr) {
    protocol::ListSecretsResultMessage r;
    r.Type = "list_secrets_result";
    r.RequestID = "req-0001";
    r.Status = "ok";
    r.Secrets.emplace();
    const std::size_t base = json::encode(r).size();
    std::size_t size = base;
    for (int i = 0;; ++i) {
        auto s = makeSummary(i);
        const std::size_t add = json::encode(s).size() + 1;
        if (size + add > maxBytes) break;
        size += add;
        r.Secrets->push_back(std::move(s));
    }
    r.Total = static_cast<std::int64_t>(r.Secrets->size());
    if (count) *count = static_cast<int>(r.Secrets->size());
    return r;
}

}  // namespace vestrane::bench
