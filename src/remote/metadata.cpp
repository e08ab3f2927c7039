#include "remote/metadata.h"

#include "base/utf8.h"

namespace vestrane::remote {

namespace {

std::optional<std::string> unlessBlank(const std::string& s) {
    if (base::isBlank(s)) return std::nullopt;
    return s;
}

}  // namespace

AuthRequestMeta listMeta(const protocol::ListOpts& opts) {
    AuthRequestMeta meta;
    meta.Reason = unlessBlank(opts.Reason);
    AuthRequestFilter filter{unlessBlank(opts.Provider), unlessBlank(opts.Search), std::nullopt};
    if (!opts.Tags.empty()) filter.Tags = opts.Tags;
    if (filter.Provider || filter.Search || filter.Tags) meta.Filter = std::move(filter);
    if (opts.Limit != 0 || opts.Offset != 0) meta.Pagination = AuthRequestPagination{opts.Limit, opts.Offset};
    return meta;
}

AuthRequestMeta getMeta(const protocol::SecretQuery& query, const std::string& reason) {
    AuthRequestMeta meta;
    meta.Reason = unlessBlank(reason);
    meta.SecretName = unlessBlank(query.Name);
    meta.SecretID = unlessBlank(query.ID);
    return meta;
}

AuthRequestMeta blobsMeta(const std::string& secretID, const protocol::StringList& fieldKeys,
                          const std::string& reason) {
    AuthRequestMeta meta;
    meta.Reason = unlessBlank(reason);
    meta.SecretID = secretID;
    meta.FieldKeys = fieldKeys;
    return meta;
}

void addAgent(AuthRequestMeta& meta, const protocol::AgentCredential& agent) {
    meta.AgentID = agent.ID;
    meta.AgentSecret = agent.Secret;
    meta.AgentName = unlessBlank(agent.Name);
    meta.AgentDescription = unlessBlank(agent.Description);
}

}  // namespace vestrane::remote
