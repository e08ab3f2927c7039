// Secret references: vestrane://SECRET/FIELD names one field of one secret,
// by the secret's name or, with "id:", by its ID.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::refs {

inline constexpr std::string_view kScheme = "vestrane://";

// A reference that cannot be read; a usage error for the commands.
inline constexpr base::ErrCode kBadReference{"refs.bad_reference"};

struct Reference {
    std::string text;  // as written
    bool byID = false;
    std::string secret;  // the name, or the ID when byID
    std::string field;

    // The secret as messages name it: its name, or "id:" and its ID.
    std::string secretLabel() const { return byID ? "id:" + secret : secret; }
};

// Whether `a` and `b` name the same secret in the same way (both by name or
// both by ID), whatever their fields; such references are asked for once.
inline bool sameSecret(const Reference& a, const Reference& b) { return a.byID == b.byID && a.secret == b.secret; }

// Whether `text` is meant as a reference: it begins with the scheme. Values
// in the environment and in env files are resolved only then.
inline bool hasScheme(std::string_view text) { return text.starts_with(kScheme); }

// Whether a template placeholder starts like a reference ("vestrane:"), so
// that a mistyped one is an error rather than text copied through.
inline bool startsLikeReference(std::string_view text) { return text.starts_with("vestrane:"); }

// Reads `text`. SECRET and FIELD are percent-decoded, so "%2F", "%25" and
// "%3A" write a "/", "%" or ":" inside them; SECRET names an ID only when
// "id:" stands there unescaped. Fails with kBadReference and a text naming
// the reference: another scheme, a missing or empty part, a bad escape, or
// more than two parts. A text that does not begin like a reference may be a
// value given in its place, so that message does not repeat it.
base::Result<Reference> parseReference(std::string_view text);

// Reads vestrane://SECRET, a whole secret, into a Reference without a field.
base::Result<Reference> parseSecretReference(std::string_view text);

// The reference to `field` of the secret `secret` names (by its name or its
// ID), written so that it reads back the same anywhere a reference is taken:
// every byte but ASCII letters, digits, "-._~" and printable non-ASCII
// characters is percent-encoded, so it is also one shell word, an env-file
// value and a template placeholder as it stands.
std::string formatReference(const Reference& secret, std::string_view field);

}  // namespace vestrane::refs
