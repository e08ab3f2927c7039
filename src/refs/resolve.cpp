#include "refs/resolve.h"

#include <algorithm>

#include "base/quote.h"

namespace vestrane::refs {

namespace {

// `"a"`, `"a" and "b"`, `"a", "b" and "c"`.
std::string quotedList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += base::quote(items[i]);
    }
    return out;
}

std::string secretPhrase(const Reference& r) {
    return r.byID ? "secret ID " + base::quote(r.secret) : base::quote(r.secret);
}

// One secret and what is wanted of it.
struct Group {
    const Reference* first;  // the first reference to it, which names it
    std::vector<std::string> keys;
    std::vector<base::SecretString> values;  // per key, once resolved
    std::vector<bool> sensitive;             // per key, once resolved
};

bool sameSecret(const Reference& a, const Reference& b) { return a.byID == b.byID && a.secret == b.secret; }

// Step 1's value of a non-sensitive field `key`, if the secret has one.
const std::string* plainValue(const std::optional<protocol::SecretDetail>& secret, const std::string& key) {
    if (!secret || !secret->Fields) return nullptr;
    for (const auto& f : *secret->Fields) {
        if (f.Key == key && f.BlobID.empty()) return &f.Value;
    }
    return nullptr;
}

// Fills `g.values` from the answers; wipes the values of `blobs` either way.
base::Status takeValues(Group& g, protocol::GetSecretBlobsResultMessage& blobs,
                        const std::optional<protocol::SecretDetail>& step1) {
    base::Status status;
    g.values.reserve(g.keys.size());
    for (const auto& key : g.keys) {
        const std::string* value = nullptr;
        if (blobs.Values) {
            if (auto it = blobs.Values->find(key); it != blobs.Values->end()) value = &it->second;
        }
        const std::string* plain = plainValue(step1, key);
        g.sensitive.push_back(plain == nullptr);
        if (!value) value = plain;
        if (!value) {
            status = base::Error("field " + base::quote(key) + " not found in secret " +
                                     base::quote(g.first->secretLabel()),
                                 kNotFound);
            break;
        }
        g.values.emplace_back(*value);
    }
    base::wipe(blobs.Values);
    return status;
}

}  // namespace

std::string Purpose::lookupReason(const Reference& secret) const {
    if (!reason.empty()) return reason;
    std::string out = "Look up " + secretPhrase(secret);
    switch (kind) {
        case Kind::Read:
            return out + " to read " + base::quote(secret.field);
        case Kind::Run:
            return out + " to run " + base::quote(program);
        case Kind::Fill:
            return out + " to fill " + (document.empty() ? "a template" : "template " + base::quote(document));
    }
    return out;
}

std::string Purpose::valuesReason(const Reference& secret, const std::vector<std::string>& keys) const {
    if (!reason.empty()) return reason;
    const std::string what = quotedList(keys) + " of " + secretPhrase(secret);
    switch (kind) {
        case Kind::Read:
            return "Read " + what;
        case Kind::Run:
            return "Run " + base::quote(program) + " with " + what;
        case Kind::Fill:
            return "Fill " + (document.empty() ? std::string("a template") : "template " + base::quote(document)) +
                   " with " + what;
    }
    return what;
}

base::Result<Resolution> resolve(protocol::SecretClient& client, std::span<const Reference> refs,
                                 const Purpose& purpose) {
    std::vector<Group> groups;
    // Where each reference's value is found: its group and its key's place.
    std::vector<std::pair<std::size_t, std::size_t>> slots;
    slots.reserve(refs.size());
    for (const auto& r : refs) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return sameSecret(*x.first, r); });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{&r, {}, {}, {}});
        auto k = std::find(g->keys.begin(), g->keys.end(), r.field);
        if (k == g->keys.end()) k = g->keys.insert(g->keys.end(), r.field);
        slots.emplace_back(static_cast<std::size_t>(g - groups.begin()), static_cast<std::size_t>(k - g->keys.begin()));
    }

    Resolution out;
    for (auto& g : groups) {
        std::optional<protocol::SecretDetail> step1;
        std::string id = g.first->secret;
        const std::string valuesReason = purpose.valuesReason(*g.first, g.keys);
        if (!g.first->byID) {
            client.expectValues(g.keys, valuesReason);
            auto found = TRY(client.GetSecret(protocol::SecretQuery{g.first->secret, ""}, purpose.lookupReason(*g.first)));
            if (const auto* perr = protocol::resultError(found)) {
                out.refused = *perr;
                return out;
            }
            if (!found.Secret) {
                return base::Error("secret " + base::quote(g.first->secret) + " not found", kNotFound);
            }
            step1 = std::move(found.Secret);
            id = step1->ID;
        }
        auto blobs = TRY(client.GetSecretBlobs(id, g.keys, valuesReason));
        if (const auto* perr = protocol::resultError(blobs)) {
            out.refused = *perr;
            return out;
        }
        TRY(takeValues(g, blobs, step1));
    }

    out.values.reserve(refs.size());
    out.sensitive.reserve(refs.size());
    for (const auto& [group, key] : slots) {
        out.values.push_back(groups[group].values[key]);
        out.sensitive.push_back(groups[group].sensitive[key]);
    }
    return out;
}

}  // namespace vestrane::refs
