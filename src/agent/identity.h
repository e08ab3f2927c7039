// The agent identity: the credential every request is made on behalf of.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "json/json.h"

namespace vestrane::agent {

struct Identity {
    std::string ID;
    std::string Secret;
    std::string Name;
    std::string Description;

    static constexpr auto jsonFields() {
        using json::field;
        using json::Omit;
        return std::make_tuple(field("id", &Identity::ID), field("secret", &Identity::Secret),
                               field("name", &Identity::Name, Omit::WhenEmpty),
                               field("description", &Identity::Description, Omit::WhenEmpty));
    }
};

// What EnsureRegistered returns, unwrapped, when the identity would lack a
// name or a description, so that `connect` can explain what to pass.
inline constexpr base::ErrCode kNameAndDescriptionRequired{"agent.name_and_description_required"};
inline base::Error ErrNameAndDescriptionRequired() {
    return {"agent registration requires a name and description", kNameAndDescriptionRequired};
}

// ~/.vestrane/agent.json, from HOME.
base::Result<std::string> Path();

// Reads the file and insists on an ID and a secret. A read failure comes
// back unwrapped, so an absent file can be told apart with
// `err.is(base::kNotExist)`.
base::Result<Identity> Load();

// A fresh ID (12 random bytes) and secret (24 random bytes); nothing is written.
base::Result<Identity> New();

// Writes `id` as the file, replacing any previous one atomically.
base::Status Save(const Identity* id);

// Loads the identity or makes one when there is no file, applies the given
// name and description when they are not blank (trimmed), insists on both,
// and saves. A damaged file is reported, never replaced.
base::Result<Identity> EnsureRegistered(std::string_view name, std::string_view description);

// `n` random bytes as unpadded URL-safe base64.
base::Result<std::string> randomToken(std::size_t n);

}  // namespace vestrane::agent
