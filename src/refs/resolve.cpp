/*
 * Resolves each distinct secret once and hands every reference its value in the order the
 * references were given. resolve() sorts the references into Group objects, one per secret, and
 * notes for each reference which group it belongs to and where its field name sits among that
 * group's names. Each Group then runs up to two steps on the shared client: an optional step 1,
 * which is GetSecret for the metadata, and one or two GetSecretBlobs requests for the values. The
 * first error record from the app stops the whole run and comes back in Resolution::refused.
 * findField, describeFields and the Purpose reasons are also used outside this resolution.
 */
#include "refs/resolve.h"

#include <algorithm>

#include "base/quote.h"
#include "output/safe_text.h"

namespace vestrane::refs {

namespace {

// `"a"`, `"a" and "b"`, `"a", "b" and "c"`.
std::string quotedList(const std::vector<std::string>& items) {
    // Every item after the first gets a separator, and the last one gets " and ": for three items,
    // i=1 adds ", " and i=2 adds " and ". An empty list gives an empty text.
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

// Only ASCII A–Z are folded to lower case; any other byte, including UTF-8 bytes, must match
// exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// One secret and what is wanted of it.
class Group {
public:
    // Both pointers are kept as they are: `first` points into the caller's refs and `known` into
    // the caller's known span, so both must outlive the Group.
    Group(const Reference& first, const protocol::SecretDetail* known) : m_first(&first), m_known(known) {}

    const Reference& first() const { return *m_first; }
    // The place of `name` among the names wanted, added if new.
    std::size_t want(const std::string& name) {
        // Two references to the same field share one place, so the field is asked for once and
        // both read the same value.
        auto k = std::find(m_names.begin(), m_names.end(), name);
        if (k == m_names.end()) k = m_names.insert(m_names.end(), name);
        return static_cast<std::size_t>(k - m_names.begin());
    }

    // Asks for the values; an error record from the app ends it in `refused`.
    base::Status resolve(protocol::SecretClient& client, const Purpose& purpose,
                         std::optional<protocol::ProtocolError>& refused) {
        const Reference& first = *m_first;
        // Only a secret named by name and not already known needs step 1 here. A secret named by
        // ID goes straight to the values request, using the ID it was given.
        if (!m_known && !first.byID) {
            // The values request may go out as soon as the lookup's answer
            // shows the ID; it is the right one whenever every name is a key.
            client.expectValues(m_names, purpose.valuesReason(first, m_names));
            auto found = TRY(lookUp(client, first, purpose));
            if (found.refused) {
                refused = std::move(found.refused);
                return {};
            }
            m_fetched = std::move(found.secret);
        }
        // Without step 1 the secret is named by ID, so its text is the ID. A name-only secret
        // always has step 1 by now, because lookUp either fails, reports a refusal or fills it.
        const std::string id = step1() ? step1()->ID : first.secret;
        m_values.resize(m_names.size());
        m_sensitive.resize(m_names.size(), true);
        m_done.resize(m_names.size(), false);

        TRY(askValues(client, purpose, id, refused));
        // Only when no step 1 was ever at hand can a second round help: by labels, plain fields or
        // a fuller message.
        if (!refused && !allDone() && !step1()) {
            // Named by ID, and a name is no key with a sensitive value: only
            // step 1 can say what it is.
            TRY(lookUpByID(client, purpose));
            if (step1()) TRY(askValues(client, purpose, id, refused));
        }
        if (refused) return {};
        // The first name still unresolved, in order of first mention, is the one the error
        // reports.
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (!m_done[i]) return notFound(m_names[i]);
        }
        return {};
    }

    // The value of name `i`, once resolved.
    const base::SecretString& value(std::size_t i) const { return m_values[i]; }
    bool sensitive(std::size_t i) const { return m_sensitive[i]; }

private:
    const protocol::SecretDetail* step1() const { return m_fetched ? &*m_fetched : m_known; }

    // One values request for the names not yet resolved, each under the key
    // step 1 gives it; takes what comes back, and plain fields from step 1.
    base::Status askValues(protocol::SecretClient& client, const Purpose& purpose, const std::string& id,
                           std::optional<protocol::ProtocolError>& refused) {
        const protocol::SecretDetail* detail = step1();
        std::vector<std::string> keyOf(m_names.size());
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_done[i]) continue;
            keyOf[i] = m_names[i];
            const protocol::SecretField* field = nullptr;
            if (detail) {
                bool ambiguous = false;
                field = findField(*detail, m_names[i], &ambiguous);
                // A name that is no key but matches the labels of several fields is not guessed;
                // the error lists every field so the user can pick a key.
                if (ambiguous) {
                    return base::Error("several fields of secret " + base::quote(m_first->secretLabel()) +
                                           " have the label " + base::quote(m_names[i]) + "; its fields: " +
                                           describeFields(*detail),
                                       kNotFound);
                }
                if (field) keyOf[i] = field->Key;
            }
            // Asked again, after a step 1 by ID: only for a sensitive field
            // that step 1 shows and that was not asked for yet.
            if (!m_asked.empty() && (!field || field->BlobID.empty() ||
                                     std::find(m_asked.begin(), m_asked.end(), keyOf[i]) != m_asked.end())) {
                continue;
            }
            // Keys are kept distinct, because two names such as a key and its label can map to the
            // same key.
            if (std::find(keys.begin(), keys.end(), keyOf[i]) == keys.end()) keys.push_back(keyOf[i]);
        }
        protocol::GetSecretBlobsResultMessage blobs;
        if (!keys.empty()) {
            blobs = TRY(client.GetSecretBlobs(id, keys, purpose.valuesReason(*m_first, keys)));
            if (const auto* perr = protocol::resultError(blobs)) {
                refused = *perr;
                return {};
            }
            m_asked.insert(m_asked.end(), keys.begin(), keys.end());
        }
        // The value from the request wins over step 1's plain value. For example, if name "user"
        // is label of key "u" with no BlobID and value "admin", and the reply holds no "u",
        // "admin" is used and the field counts as not sensitive.
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_done[i]) continue;
            const std::string* value = nullptr;
            if (blobs.Values) {
                if (auto it = blobs.Values->find(keyOf[i]); it != blobs.Values->end()) value = &it->second;
            }
            const std::string* plain = plainValue(keyOf[i]);
            // A field counts as sensitive unless step 1 shows it as plain, even when the value
            // came from the request.
            m_sensitive[i] = plain == nullptr;
            if (!value) value = plain;
            if (!value) continue;
            m_values[i].assign(*value);
            m_done[i] = true;
        }
        // The received values are wiped once they have been copied into SecretStrings.
        base::wipe(blobs.Values);
        return {};
    }

    // Step 1 by ID. Refused or not found, the names left are simply not
    // found: the values request already showed that they are no keys.
    base::Status lookUpByID(protocol::SecretClient& client, const Purpose& purpose) {
        auto found = TRY(client.GetSecret(protocol::SecretQuery{"", m_first->secret}, purpose.lookupReason(*m_first)));
        // A refusal or a missing secret here is ignored on purpose: m_fetched stays empty and the
        // names are then reported as not found.
        if (!protocol::resultError(found) && found.Secret) m_fetched = std::move(found.Secret);
        return {};
    }

    // Step 1's value of a non-sensitive field `key`, if the secret has one.
    const std::string* plainValue(const std::string& key) const {
        const protocol::SecretDetail* detail = step1();
        if (!detail || !detail->Fields) return nullptr;
        for (const auto& f : *detail->Fields) {
            // An empty BlobID marks a plain field, whose value step 1 carries itself.
            if (f.Key == key && f.BlobID.empty()) return &f.Value;
        }
        return nullptr;
    }

    bool allDone() const { return std::all_of(m_done.begin(), m_done.end(), [](bool d) { return d; }); }

    base::Error notFound(const std::string& name) const {
        std::string text =
            "field " + base::quote(name) + " not found in secret " + base::quote(m_first->secretLabel());
        if (const protocol::SecretDetail* detail = step1()) {
            const std::string fields = describeFields(*detail);
            text += fields.empty() ? "; it has no fields" : "; its fields: " + fields;
        }
        return {std::move(text), kNotFound};
    }

    const Reference* m_first;  // the first reference to it, which names it
    const protocol::SecretDetail* m_known;
    // Takes precedence over m_known in step1(); it is set only by a lookup done in this group.
    std::optional<protocol::SecretDetail> m_fetched;
    std::vector<std::string> m_names;  // as the references write them
    std::vector<std::string> m_asked;  // keys asked for so far
    // Parallel to m_names, and sized in resolve before askValues indexes them.
    std::vector<base::SecretString> m_values;
    std::vector<bool> m_sensitive;
    std::vector<bool> m_done;
};

}  // namespace

const protocol::SecretField* findField(const protocol::SecretDetail& secret, std::string_view name,
                                       bool* ambiguous) {
    if (ambiguous) *ambiguous = false;
    if (!secret.Fields) return nullptr;
    const auto& fields = *secret.Fields;
    // An exact key match beats any label, even when labels also match.
    for (const auto& f : fields) {
        if (f.Key == name) return &f;
    }
    // The exact-label pass runs first. Only when no label matches exactly does the
    // case-insensitive pass run; several matches in either pass stop the search as ambiguous.
    for (const bool exact : {true, false}) {
        const protocol::SecretField* match = nullptr;
        int count = 0;
        for (const auto& f : fields) {
            if (exact ? f.Label == name : equalsIgnoringCase(f.Label, name)) {
                match = &f;
                ++count;
            }
        }
        if (count == 1) return match;
        if (count > 1) {
            if (ambiguous) *ambiguous = true;
            return nullptr;
        }
    }
    return nullptr;
}

std::string describeFields(const protocol::SecretDetail& secret) {
    std::string out;
    if (!secret.Fields) return out;
    for (const auto& f : *secret.Fields) {
        if (!out.empty()) out += ", ";
        // Keys and labels come from the app and may hold control characters, so they are made safe
        // before they reach a terminal.
        out += output::terminalSafe(f.Key);
        out += " (";
        out += output::terminalSafe(f.Label);
        out += ')';
    }
    return out;
}

std::string Purpose::lookupReason(const Reference& secret) const {
    // A caller-given reason replaces every generated text.
    if (!reason.empty()) return reason;
    if (kind == Kind::Fields) return "List the fields of " + secretPhrase(secret);
    std::string out = "Look up " + secretPhrase(secret);
    switch (kind) {
        case Kind::Read:
            return out + " to read " + base::quote(secret.field);
        case Kind::Run:
            return out + " to run " + base::quote(program);
        case Kind::Fill:
            // An empty document name means standard input.
            return out + " to fill " + (document.empty() ? "a template" : "template " + base::quote(document));
        case Kind::Fields:
            break;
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
        case Kind::Fields:
            break;
    }
    // Kind::Fields never asks for values here, so only the bare list of what is wanted is
    // returned.
    return what;
}

base::Result<Resolution> resolve(protocol::SecretClient& client, std::span<const Reference> refs,
                                 const Purpose& purpose, std::span<const KnownSecret> known) {
    std::vector<Group> groups;
    groups.reserve(refs.size());
    // Where each reference's value is found: its group and its name's place.
    std::vector<std::pair<std::size_t, std::size_t>> slots;
    slots.reserve(refs.size());
    for (const auto& r : refs) {
        // Groups are matched with sameSecret, so a reference by name and a reference by ID to the
        // same secret form two groups.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return sameSecret(x.first(), r); });
        if (g == groups.end()) {
            const auto k = std::find_if(known.begin(), known.end(),
                                        [&](const KnownSecret& s) { return sameSecret(s.secret, r); });
            groups.emplace_back(r, k == known.end() ? nullptr : &k->detail);
            g = groups.end() - 1;
        }
        // For DB/user, DB/password and API/token the slots are (0,0), (0,1) and (1,0).
        slots.emplace_back(static_cast<std::size_t>(g - groups.begin()), g->want(r.field));
    }

    Resolution out;
    for (auto& g : groups) {
        TRY(g.resolve(client, purpose, out.refused));
        // A refusal returns at once, with no values for any reference.
        if (out.refused) return out;
    }

    out.values.reserve(refs.size());
    out.sensitive.reserve(refs.size());
    for (const auto& [group, name] : slots) {
        out.values.push_back(groups[group].value(name));
        out.sensitive.push_back(groups[group].sensitive(name));
    }
    return out;
}

base::Result<Lookup> lookUp(protocol::SecretClient& client, const Reference& secret, const Purpose& purpose) {
    // SecretQuery takes the name first and the ID second; exactly one of them is filled.
    const protocol::SecretQuery query = secret.byID ? protocol::SecretQuery{"", secret.secret}
                                                    : protocol::SecretQuery{secret.secret, ""};
    auto found = TRY(client.GetSecret(query, purpose.lookupReason(secret)));
    Lookup out;
    if (const auto* perr = protocol::resultError(found)) {
        out.refused = *perr;
        return out;
    }
    // An answer with neither an error record nor a secret counts as not found.
    if (!found.Secret) return base::Error("secret " + base::quote(secret.secretLabel()) + " not found", kNotFound);
    out.secret = std::move(found.Secret);
    return out;
}

}  // namespace vestrane::refs
