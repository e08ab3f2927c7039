// Resolving a set of references over one client: each secret is asked for
// once, with all of its fields, and nothing is used unless every reference
// resolves.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/wipe.h"
#include "protocol/messages.h"
#include "protocol/secret_client.h"
#include "refs/reference.h"

namespace vestrane::refs {

// A field that the secret does not have, or a secret that the app's answer
// does not hold.
inline constexpr base::ErrCode kNotFound{"refs.not_found"};

// The field of `secret` that `name` names: the field with that key; else the
// field whose label is `name`, if only one has it; else the field whose label
// is `name` when ASCII letter case is ignored, if only one has it. Null when
// none does; with `ambiguous`, says whether several labels matched.
const protocol::SecretField* findField(const protocol::SecretDetail& secret, std::string_view name,
                                       bool* ambiguous = nullptr);

// The fields of `secret` for messages, as "key (label), key (label)"; never
// a value.
std::string describeFields(const protocol::SecretDetail& secret);

// What the values are wanted for, which the reasons in the approval prompt
// tell the user.
struct Purpose {
    enum class Kind { Read, Run, Fill, Fields };
    Kind kind = Kind::Read;
    std::string program;   // Run: the program's name
    std::string document;  // Fill: the template's file name; empty for standard input
    std::string reason;    // replaces every reason below when not empty

    // Step 1, finding a secret by name: `Look up "DB" to run "psql"`.
    std::string lookupReason(const Reference& secret) const;
    // The values: `Run "psql" with "user" and "password" of "DB"`.
    std::string valuesReason(const Reference& secret, const std::vector<std::string>& keys) const;
};

// The values of a set of references, in the order given, or the app's error
// record that ended the resolution (then without values).
struct Resolution {
    std::vector<base::SecretString> values;
    // Per value: whether the app holds it back as sensitive. Only the plain
    // fields that the lookup shows with their value are not; a secret named
    // by its ID has no lookup, so all of its values count as sensitive.
    std::vector<bool> sensitive;
    std::optional<protocol::ProtocolError> refused;
};

// Step 1 of a secret that was already asked for (by lookUp), so that
// resolving does not ask for it again.
struct KnownSecret {
    Reference secret;  // by name or by ID, as the references name it; no field
    protocol::SecretDetail detail;
};

// Resolves `refs` in groups by secret, in order of first mention: for a
// secret named by name, GetSecret (unless it is `known`), then one
// GetSecretBlobs with its ID and the distinct keys its references name, in
// order of first mention. A name that is no key of step 1's fields but a
// label (findField) stands for that field's key. A key missing from the
// values is taken from step 1's non-sensitive field of that key.
//
// For a secret named by ID there is no step 1 (unless it is `known`): only
// the GetSecretBlobs. When that leaves a name without a value, step 1 is
// asked for by ID after all, for plain fields, labels and the message; a
// label found there costs one more GetSecretBlobs.
//
// A name still without a value is "field %q not found in secret %q",
// followed by the secret's fields when step 1 is at hand (kNotFound). The
// first failure or error record ends it.
base::Result<Resolution> resolve(protocol::SecretClient& client, std::span<const Reference> refs,
                                 const Purpose& purpose, std::span<const KnownSecret> known = {});

// Step 1 alone, for a secret named by name or by ID (a reference without a
// field): its metadata, never a value.
struct Lookup {
    std::optional<protocol::SecretDetail> secret;  // empty when refused
    std::optional<protocol::ProtocolError> refused;
};
base::Result<Lookup> lookUp(protocol::SecretClient& client, const Reference& secret, const Purpose& purpose);

}  // namespace vestrane::refs
