/*
 * Keeps the agent's identity in the private state file agent.json. Load reads it with
 * readStateFile, decodes it and wipes the raw text; New makes the ID and secret from random bytes;
 * Save writes through saveJsonFile. EnsureRegistered ties them together in a fixed order: it
 * loads, creates an identity only when the file is absent, lays the given name and description
 * over the stored ones, checks both, and then saves.
 */
#include "agent/identity.h"

#include <optional>

#include "base/base64.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/utf8.h"
#include "base/wipe.h"
#include "json/json.h"
#include "json/file.h"

namespace vestrane::agent {

base::Result<std::string> randomToken(std::size_t n) {
    std::string bytes(n, '\0');
    TRY_WRAP("generate random token", base::fillRandom(bytes.data(), n));
    // Unpadded base64 gives 4 characters for every 3 bytes, so the 12 bytes of an ID become 16
    // characters and the 24 bytes of a secret become 32.
    return base::base64Encode(bytes, base::Base64Alphabet::UrlSafe, base::Base64Padding::Without);
}

base::Result<std::string> Path() { return base::stateFilePath("agent.json"); }

base::Result<Identity> Load() {
    std::string data = TRY(base::readStateFile(TRY(Path())));
    auto decoded = json::decode<Identity>(data);
    // The raw text holds the secret, so it is wiped right after decoding, whether or not the
    // decode succeeded.
    base::wipe(data);
    Identity id = TRY_WRAP("parse agent identity", std::move(decoded));
    if (id.ID.empty() || id.Secret.empty()) return base::Error("agent identity is incomplete");
    return id;
}

base::Result<Identity> New() {
    std::string id = TRY(randomToken(12));
    std::string secret = TRY(randomToken(24));
    return Identity{std::move(id), std::move(secret), {}, {}};
}

base::Status Save(const Identity* id) {
    if (id == nullptr) return base::Error("agent identity is required");
    return json::saveJsonFile(TRY(Path()), *id, "create agent dir", "write agent identity");
}

base::Result<Identity> EnsureRegistered(std::string_view name, std::string_view description) {
    std::optional<Identity> id;
    if (auto loaded = Load(); loaded) {
        id = std::move(*loaded);
    } else if (loaded.error().is(base::kNotExist)) {
        // A new identity is made only for a missing file; any other load error returns below
        // before anything is saved.
        id = TRY(New());
    } else {
        return std::move(loaded).error();
    }

    if (auto n = base::trimSpace(name); !n.empty()) id->Name = n;
    if (auto d = base::trimSpace(description); !d.empty()) id->Description = d;
    // Both fields are checked after trimming, so a stored name made only of spaces counts as
    // missing, just as a blank argument would.
    if (base::trimSpace(id->Name).empty() || base::trimSpace(id->Description).empty()) return ErrNameAndDescriptionRequired();

    // The file is saved on every call, even when nothing changed.
    TRY(Save(&*id));
    return std::move(*id);
}

}  // namespace vestrane::agent
