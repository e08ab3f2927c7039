// One-time X25519 keys and the opening of results sealed to them.
//
// A result travels as base64 of a JSON envelope (remote/wire.h) holding the
// sealer's ephemeral public key, a GCM nonce, the ciphertext and the tag. Both sides
// derive the AES-256 key with HKDF-SHA256 (no salt) from the X25519 shared
// secret and the label in `kHkdfInfo`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vestrane::remote {

using Key32 = std::array<std::uint8_t, 32>;

// The HKDF info of the auth protocol, version 1; the sealing side uses the same.
inline constexpr std::string_view kHkdfInfo = "vestrane-auth-v1.0";

struct KeyPair {
    Key32 PrivateKey{};  // clamped X25519 scalar
    Key32 PublicKey{};   // PrivateKey times the base point u = 9

    ~KeyPair();  // wipes PrivateKey

    // `PublicKey` in padded standard base64: always 44 characters.
    std::string PublicKeyBase64() const;
};

// A fresh key pair from the system's random source.
base::Result<KeyPair> GenerateKeyPair();

// Clears the three low bits of byte 0 and the top bit of byte 31, and sets
// bit 6 of byte 31, as X25519 private scalars require.
void clampScalar(Key32& scalar);

// X25519 of `scalar` and the point `u`. Fails on an all-zero result, which a
// low-order `u` produces.
base::Result<Key32> x25519(const Key32& scalar, const Key32& u);

// HKDF-SHA256 of `ikm` with `salt` (empty: no salt) and `info`, `length` bytes.
base::Result<std::string> hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                     std::size_t length);

// The 32-byte AES key for `sharedSecret`: HKDF-SHA256, no salt, `info`.
base::Result<Key32> hkdfDerive(std::string_view sharedSecret, std::string_view info);

// Opens `encryptedPayload` with `privateKey`; the plaintext is the JSON text
// of a result record.
base::Result<std::string> DecryptPayload(std::string_view encryptedPayload, const Key32& privateKey);

// Seals `plaintext` to `recipientPublicKey` with a fresh ephemeral key and
// nonce, giving the text that `DecryptPayload` opens. Used by the mock relay
// and tests, which play the approving side.
base::Result<std::string> SealPayload(std::string_view plaintext, const Key32& recipientPublicKey);

}  // namespace vestrane::remote
