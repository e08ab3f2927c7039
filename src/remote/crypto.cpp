#include "remote/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/base64.h"
#include "base/random.h"
#include "remote/wire.h"

namespace vestrane::remote {

namespace {

constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::int64_t kEnvelopeVersion = 1;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Kdf = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Clears key material however the scope is left.
template <class Buf>
class Wiper {
public:
    explicit Wiper(Buf& buf) : m_buf(buf) {}
    ~Wiper() { OPENSSL_cleanse(m_buf.data(), m_buf.size()); }
    Wiper(const Wiper&) = delete;
    Wiper& operator=(const Wiper&) = delete;

private:
    Buf& m_buf;
};

// OpenSSL reports through a thread-wide queue; turn its newest entry into
// our error and leave the queue empty for the next caller.
base::Error sslError(std::string_view fallback) {
    std::string text;
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        if (const char* reason = ERR_reason_error_string(code)) text = reason;
    }
    ERR_clear_error();
    if (text.empty()) text = fallback;
    return base::Error(std::move(text));
}

// The hash that HKDF runs on.
constexpr const char* sha256Hash() { return OSSL_DIGEST_NAME_SHA2_256; }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string_view view(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

base::Result<Key32> publicFromPrivate(const Key32& priv) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
    if (!key) return sslError("invalid private key");
    Key32 pub{};
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
        return sslError("cannot compute public key");
    }
    return pub;
}

base::Status aesGcmSeal(const Key32& key, std::string_view nonce, std::string_view plaintext, std::string& ciphertext,
                        std::string& tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), bytes(nonce), nullptr) != 1) {
        return sslError("cannot set up AES-GCM");
    }
    ciphertext.assign(plaintext.size(), '\0');
    int outLen = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &outLen, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1) {
        return sslError("encryption failed");
    }
    int finalLen = 0;
    unsigned char scratch[16];
    if (EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLen) != 1) return sslError("encryption failed");
    tag.assign(kTagLen, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) != 1) {
        return sslError("cannot read GCM tag");
    }
    return {};
}

// Opens `sealed`, the ciphertext followed by its tag, with `key` and
// `nonce`. Every failure past the set-up reads the same: which check failed
// is no business of whoever sent the payload.
base::Result<std::string> aesGcmOpen(const Key32& key, std::string_view nonce, std::string_view sealed) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
        return sslError("cannot set up AES").wrap("create cipher");
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1) {
        return sslError("cannot set up GCM").wrap("create gcm");
    }
    if (nonce.size() != kNonceLen) return base::Error("invalid iv length " + std::to_string(nonce.size()));

    const auto authFailed = [] {
        ERR_clear_error();
        return base::Error("message authentication failed").wrap("decrypt payload");
    };
    if (sealed.size() < kTagLen) return authFailed();
    const std::size_t bodyLen = sealed.size() - kTagLen;
    std::string plaintext(bodyLen, '\0');
    int outLen = 0;
    if (EVP_DecryptInit_ex2(ctx.get(), nullptr, nullptr, bytes(nonce), nullptr) != 1) return authFailed();
    if (bodyLen > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &outLen,
                                         bytes(sealed), static_cast<int>(bodyLen)) != 1) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return authFailed();
    }
    int finalLen = 0;
    unsigned char scratch[16];
    // Setting the tag copies it; the pointer is not written through.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                            const_cast<char*>(sealed.data() + bodyLen)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLen) != 1) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return authFailed();
    }
    return plaintext;
}

}  // namespace

KeyPair::~KeyPair() { OPENSSL_cleanse(PrivateKey.data(), PrivateKey.size()); }

std::string KeyPair::PublicKeyBase64() const { return base::base64Encode(view(PublicKey)); }

void clampScalar(Key32& scalar) {
    scalar[0] &= 248;
    scalar[31] &= 127;
    scalar[31] |= 64;
}

base::Result<KeyPair> GenerateKeyPair() {
    KeyPair pair;
    TRY_WRAP("generate private key", base::fillRandom(pair.PrivateKey.data(), pair.PrivateKey.size()));
    clampScalar(pair.PrivateKey);
    pair.PublicKey = TRY_WRAP("derive public key", publicFromPrivate(pair.PrivateKey));
    return pair;
}

base::Result<Key32> x25519(const Key32& scalar, const Key32& u) {
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
    if (!own) return sslError("invalid private key");
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), u.size()));
    if (!peer) return sslError("invalid public key");
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) {
        return sslError("cannot set up key agreement");
    }
    Key32 out{};
    std::size_t len = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
        // The X25519 provider refuses exactly one input: a peer point of low
        // order, whose product is all zeros.
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), out.size());
        return base::Error("bad input point: low order point");
    }
    unsigned char acc = 0;
    for (auto b : out) acc |= b;
    if (acc == 0) return base::Error("bad input point: low order point");
    return out;
}

base::Result<std::string> hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info,
                                     std::size_t length) {
    Kdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) return sslError("HKDF unavailable");
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return sslError("HKDF unavailable");
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(sha256Hash()), 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size());
    // Without a salt HKDF keys its extract step with zeros, which is what an
    // absent salt parameter gives.
    if (!salt.empty()) {
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
    }
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    *p = OSSL_PARAM_construct_end();
    std::string out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return sslError("HKDF failed");
    }
    return out;
}

base::Result<Key32> hkdfDerive(std::string_view sharedSecret, std::string_view info) {
    auto okm = hkdfSha256(sharedSecret, {}, info, Key32{}.size());
    if (!okm) return std::move(okm).error().wrap("derive hkdf key");
    Wiper wipe(*okm);
    Key32 key{};
    std::copy(okm->begin(), okm->end(), key.begin());
    return key;
}

base::Result<std::string> DecryptPayload(std::string_view encryptedPayload, const Key32& privateKey) {
    const std::string outer = TRY_WRAP("decode encrypted payload", base::base64DecodeStd(encryptedPayload));
    const Envelope env = TRY_WRAP("parse encrypted payload", protocol::decode<Envelope>(outer));
    if (env.Version != kEnvelopeVersion) {
        return base::Error("unsupported payload version " + std::to_string(env.Version));
    }
    const std::string peerKey = TRY_WRAP("decode client public key", base::base64DecodeStd(env.ClientPublicKey));
    Key32 peer{};
    if (peerKey.size() != peer.size()) {
        return base::Error("invalid client public key length " + std::to_string(peerKey.size()));
    }
    std::copy(peerKey.begin(), peerKey.end(), peer.begin());

    // Secrets stay in their Result and are wiped there: TRY would leave the
    // Result's copy behind unwiped.
    auto shared = x25519(privateKey, peer);
    if (!shared) return std::move(shared).error().wrap("derive shared secret");
    Wiper wipeShared(*shared);
    auto key = hkdfDerive(view(*shared), kHkdfInfo);
    if (!key) return std::move(key).error();
    Wiper wipeKey(*key);

    const std::string iv = TRY_WRAP("decode iv", base::base64DecodeStd(env.IV));
    // Only the joined text counts: its last 16 bytes are the tag, however the
    // sealer split it between the two members.
    std::string sealed = TRY_WRAP("decode ciphertext", base::base64DecodeStd(env.Ciphertext));
    sealed += TRY_WRAP("decode tag", base::base64DecodeStd(env.Tag));
    return aesGcmOpen(*key, iv, sealed);
}

base::Result<std::string> SealPayload(std::string_view plaintext, const Key32& recipientPublicKey) {
    const KeyPair ephemeral = TRY(GenerateKeyPair());
    // As in DecryptPayload, the secrets are wiped in their Results.
    auto shared = x25519(ephemeral.PrivateKey, recipientPublicKey);
    if (!shared) return std::move(shared).error().wrap("derive shared secret");
    Wiper wipeShared(*shared);
    auto key = hkdfDerive(view(*shared), kHkdfInfo);
    if (!key) return std::move(key).error();
    Wiper wipeKey(*key);

    std::string nonce(kNonceLen, '\0');
    TRY_WRAP("generate iv", base::fillRandom(nonce.data(), nonce.size()));
    std::string ciphertext;
    std::string tag;
    TRY_WRAP("encrypt payload", aesGcmSeal(*key, nonce, plaintext, ciphertext, tag));
    Envelope env;
    env.Version = kEnvelopeVersion;
    env.ClientPublicKey = ephemeral.PublicKeyBase64();
    env.IV = base::base64Encode(nonce);
    env.Ciphertext = base::base64Encode(ciphertext);
    env.Tag = base::base64Encode(tag);
    return base::base64Encode(protocol::encode(env));
}

}  // namespace vestrane::remote
