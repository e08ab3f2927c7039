// Opening of relay results. The first byte picks how the rest is used:
//   0  the whole payload text, as the relay would send it
//   1  the JSON envelope inside the outer base64 layer
//   2  a valid envelope with one member's value replaced by the rest
//   3  the plaintext of a valid envelope, sealed here, with the ciphertext
//      and tag split at a chosen point and line breaks in the base64 texts;
//      this one must open and give the plaintext back
// Sealing here uses fixed keys and a fixed nonce, so every input replays.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "fuzz_common.h"
#include "json/json.h"
#include "remote/crypto.h"

namespace {

using namespace vestrane;
using fuzz::fail;

constexpr std::size_t kTagLen = 16;
const std::string kNonce = "fuzz-nonce-1";  // 12 bytes

struct Keys {
    remote::Key32 recipientPrivate{};
    remote::Key32 ephemeralPublic{};
    remote::Key32 aesKey{};
};

remote::Key32 fixedScalar(std::uint8_t seed) {
    remote::Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + 7 * i);
    remote::clampScalar(k);
    return k;
}

const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        remote::Key32 base{};
        base[0] = 9;
        out.recipientPrivate = fixedScalar(1);
        const remote::Key32 ephemeralPrivate = fixedScalar(2);
        auto recipientPublic = remote::x25519(out.recipientPrivate, base);
        auto ephPub = remote::x25519(ephemeralPrivate, base);
        if (!recipientPublic || !ephPub) fail("cannot derive the fixed public keys");
        out.ephemeralPublic = *ephPub;
        auto shared = remote::x25519(ephemeralPrivate, *recipientPublic);
        if (!shared) fail("cannot derive the fixed shared secret");
        auto key = remote::hkdfDerive(
            std::string_view(reinterpret_cast<const char*>(shared->data()), shared->size()), remote::kHkdfInfo);
        if (!key) fail("cannot derive the fixed AES key");
        out.aesKey = *key;
        return out;
    }();
    return k;
}

// AES-256-GCM of `plaintext` under the fixed key and nonce: ciphertext then tag.
std::string seal(std::string_view plaintext) {
    struct Free {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> ctx(EVP_CIPHER_CTX_new());
    const auto* iv = reinterpret_cast<const unsigned char*>(kNonce.data());
    std::string out(plaintext.size() + kTagLen, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), keys().aesKey.data(), iv, nullptr) != 1 ||
        (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), dst, &len,
                                                 reinterpret_cast<const unsigned char*>(plaintext.data()),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), dst + plaintext.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), dst + plaintext.size()) != 1) {
        fail("cannot seal the fuzz plaintext");
    }
    return out;
}

std::string b64(std::string_view bytes) { return base::base64Encode(bytes); }

std::string keyText(const remote::Key32& k) {
    return b64(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// The envelope members in wire order, values as JSON text.
struct Members {
    std::string values[5];
    std::string json() const {
        static constexpr const char* kNames[5] = {"version", "client_public_key", "iv", "ciphertext", "tag"};
        std::string out = "{";
        for (int i = 0; i < 5; ++i) {
            if (i) out += ',';
            out += '"';
            out += kNames[i];
            out += "\":";
            out += values[i];
        }
        out += '}';
        return out;
    }
};

std::string quoted(std::string_view s) {
    json::JsonWriter w;
    w.string(s);
    return w.take();
}

Members validMembers(std::string_view ciphertext, std::string_view tag) {
    Members m;
    m.values[0] = "1";
    m.values[1] = quoted(keyText(keys().ephemeralPublic));
    m.values[2] = quoted(b64(kNonce));
    m.values[3] = quoted(b64(ciphertext));
    m.values[4] = quoted(b64(tag));
    return m;
}

// Line breaks, which the base64 reader skips, at the positions `where` names.
std::string withBreaks(std::string text, std::uint8_t where) {
    if (where == 0 || text.empty()) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((i * 7 + where) % 23 == 0) out += (where & 1) ? "\r\n" : "\n";
        out += text[i];
    }
    if (where & 0x80) out += "\r\n";
    return out;
}

void openValid(std::string_view rest) {
    // rest: split byte, break byte, plaintext
    if (rest.size() < 2) return;
    const auto split = static_cast<std::uint8_t>(rest[0]);
    const auto breaks = static_cast<std::uint8_t>(rest[1]);
    const std::string_view plaintext = rest.substr(2);
    const std::string sealed = seal(plaintext);
    const std::size_t at = sealed.size() - std::min<std::size_t>(split % (kTagLen + 8), sealed.size());
    Members m;
    m.values[0] = "1";
    m.values[1] = quoted(withBreaks(keyText(keys().ephemeralPublic), breaks));
    m.values[2] = quoted(withBreaks(b64(kNonce), breaks));
    m.values[3] = quoted(withBreaks(b64(sealed.substr(0, at)), breaks));
    m.values[4] = quoted(withBreaks(b64(sealed.substr(at)), breaks));
    const std::string payload = withBreaks(b64(m.json()), breaks);
    auto opened = remote::DecryptPayload(payload, keys().recipientPrivate);
    if (!opened) fail("a valid envelope does not open", payload, opened.error().text());
    if (*opened != plaintext) fail("a valid envelope opens to other text", plaintext, *opened);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const remote::Key32& priv = keys().recipientPrivate;
    switch (data[0] % 4) {
        case 0: (void)remote::DecryptPayload(rest, priv); break;
        case 1: (void)remote::DecryptPayload(b64(rest), priv); break;
        case 2: {
            // rest: member selector, then the replacement (raw JSON when the
            // selector's high bit is set, else the content of a string)
            if (rest.empty()) break;
            const auto sel = static_cast<std::uint8_t>(rest[0]);
            const std::string_view value = rest.substr(1);
            static const std::string sealed = seal("{\"type\":\"list_secrets_result\",\"status\":\"ok\"}");
            Members m = validMembers(std::string_view(sealed).substr(0, sealed.size() - kTagLen),
                                     std::string_view(sealed).substr(sealed.size() - kTagLen));
            m.values[sel % 5] = (sel & 0x80) ? std::string(value) : quoted(value);
            (void)remote::DecryptPayload(b64(m.json()), priv);
            break;
        }
        case 3: openValid(rest); break;
    }
    return 0;
}
