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

// What the values are wanted for, which the reasons in the approval prompt
// tell the user.
struct Purpose {
    enum class Kind { Read, Run, Fill };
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

// Resolves `refs` in groups by secret, in order of first mention: for a
// secret named by name, GetSecret, then one GetSecretBlobs with its ID and
// its distinct keys in order of first mention; for one named by ID only the
// GetSecretBlobs. A key missing from the values is taken from step 1's
// non-sensitive field of that key, if there is one; otherwise the error is
// "field %q not found in secret %q" (kNotFound). The first failure or error
// record ends it.
base::Result<Resolution> resolve(protocol::SecretClient& client, std::span<const Reference> refs,
                                 const Purpose& purpose);

}  // namespace vestrane::refs
