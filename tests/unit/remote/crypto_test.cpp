#include "remote/crypto.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "base/hex.h"
#include "json/json.h"
#include "remote/wire.h"

namespace vestrane::remote {
namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

using base::hexEncode;

Key32 key(std::string_view hexText) {
    const std::string b = unhex(hexText);
    Key32 k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

std::string hex(const Key32& k) { return hexEncode(k.data(), k.size()); }

TEST(X25519, Rfc7748Vectors) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    const Case cases[] = {
        // Section 5.2; the second u has its top bit set, which must be ignored.
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        // Section 6.1: Alice's scalar with Bob's public key, and the reverse.
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    for (const auto& c : cases) {
        auto out = x25519(key(c.scalar), key(c.u));
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(hex(*out), c.out) << c.scalar;
    }
}

TEST(X25519, Rfc7748IteratedVector) {
    Key32 k{};
    k[0] = 9;
    Key32 u = k;
    for (int i = 1; i <= 1000; ++i) {
        auto next = x25519(k, u);
        ASSERT_TRUE(next) << next.error().text();
        u = k;
        k = *next;
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, LowOrderPointIsRefused) {
    auto pair = GenerateKeyPair();
    ASSERT_TRUE(pair);
    for (const Key32& u : {Key32{}, key("0100000000000000000000000000000000000000000000000000000000000000")}) {
        auto out = x25519(pair->PrivateKey, u);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "bad input point: low order point");
    }
}

TEST(KeyPair, Rfc7748PublicKeysAndClamping) {
    // The public halves of section 6.1 come from the scalars after clamping.
    KeyPair alice;
    alice.PrivateKey = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Key32 base{};
    base[0] = 9;
    auto pub = x25519(alice.PrivateKey, base);
    ASSERT_TRUE(pub);
    EXPECT_EQ(hex(*pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

    Key32 allOnes;
    allOnes.fill(0xFF);
    clampScalar(allOnes);
    EXPECT_EQ(allOnes[0], 0xF8);
    EXPECT_EQ(allOnes[31], 0x7F);
    Key32 zeros{};
    clampScalar(zeros);
    EXPECT_EQ(zeros[31], 0x40);

    for (int i = 0; i < 8; ++i) {
        auto pair = GenerateKeyPair();
        ASSERT_TRUE(pair) << pair.error().text();
        EXPECT_EQ(pair->PrivateKey[0] & 7, 0);
        EXPECT_EQ(pair->PrivateKey[31] & 0xC0, 0x40);
        auto derived = x25519(pair->PrivateKey, base);
        ASSERT_TRUE(derived);
        EXPECT_EQ(*derived, pair->PublicKey);
        const std::string text = pair->PublicKeyBase64();
        EXPECT_EQ(text.size(), 44u);
        EXPECT_EQ(text.back(), '=');
        EXPECT_NE(text[42], '=');
    }
}

TEST(Hkdf, Rfc5869Vectors) {
    const std::string ikm(22, '\x0b');
    // Test case 1: salt, info, 42 bytes.
    auto okm = hkdfSha256(ikm, unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hexEncode(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt, no info; the derived key is its first 32 bytes.
    auto derived = hkdfDerive(ikm, "");
    ASSERT_TRUE(derived);
    EXPECT_EQ(hex(*derived), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

// ---- DecryptPayload ----------------------------------------------------------

class Payload : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = GenerateKeyPair();
        ASSERT_TRUE(pair);
        m_pair = *pair;
        auto sealed = SealPayload(kPlain, m_pair.PublicKey);
        ASSERT_TRUE(sealed) << sealed.error().text();
        m_sealed = *sealed;
        auto inner = base::base64DecodeStd(m_sealed);
        ASSERT_TRUE(inner);
        auto env = json::decode<Envelope>(*inner);
        ASSERT_TRUE(env);
        m_env = *env;
    }

    static std::string outer(std::string_view json) { return base::base64Encode(json); }
    static std::string b64(std::string_view bytes) { return base::base64Encode(bytes); }
    static std::string unb64(std::string_view text) { return *base::base64DecodeStd(text); }

    base::Result<std::string> open(const Envelope& env) const {
        return DecryptPayload(outer(json::encode(env)), m_pair.PrivateKey);
    }

    static constexpr std::string_view kPlain = R"({"type":"get_secret_result","status":"ok"})";
    KeyPair m_pair;
    std::string m_sealed;
    Envelope m_env;
};

TEST_F(Payload, SealedPayloadOpens) {
    auto plain = DecryptPayload(m_sealed, m_pair.PrivateKey);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, kPlain);
    EXPECT_EQ(m_env.Version, 1);
    EXPECT_EQ(unb64(m_env.IV).size(), 12u);
    EXPECT_EQ(unb64(m_env.Tag).size(), 16u);
    EXPECT_EQ(unb64(m_env.ClientPublicKey).size(), 32u);
}

TEST_F(Payload, EnvelopeFailures) {
    const std::string bad = "@@@@";
    struct Case {
        const char* name;
        std::function<void(Envelope&)> change;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"version 2, checked before any key",
         [&](Envelope& e) { e.Version = 2;
             e.ClientPublicKey = bad; },
         "unsupported payload version 2"},
        {"no version", [](Envelope& e) { e.Version = 0; }, "unsupported payload version 0"},
        {"key not base64", [&](Envelope& e) { e.ClientPublicKey = bad; },
         "decode client public key: illegal base64 data at input byte 0"},
        {"31-byte key", [](Envelope& e) { e.ClientPublicKey = b64(std::string(31, 'k')); },
         "invalid client public key length 31"},
        {"zero key", [](Envelope& e) { e.ClientPublicKey = b64(std::string(32, '\0')); },
         "derive shared secret: bad input point: low order point"},
        {"iv not base64", [&](Envelope& e) { e.IV = bad; }, "decode iv: illegal base64 data at input byte 0"},
        {"ciphertext not base64", [&](Envelope& e) { e.Ciphertext = bad; },
         "decode ciphertext: illegal base64 data at input byte 0"},
        {"tag not base64", [&](Envelope& e) { e.Tag = bad; }, "decode tag: illegal base64 data at input byte 0"},
        {"16-byte iv", [](Envelope& e) { e.IV = b64(std::string(16, 'i')); }, "invalid iv length 16"},
        {"16-byte iv and a bad tag: the tag is decoded first",
         [&](Envelope& e) { e.IV = b64(std::string(16, 'i'));
             e.Tag = bad; },
         "decode tag: illegal base64 data at input byte 0"},
        {"altered ciphertext",
         [](Envelope& e) {
             std::string ct = unb64(e.Ciphertext);
             ct[0] ^= 1;
             e.Ciphertext = b64(ct);
         },
         "decrypt payload: message authentication failed"},
        {"fewer than 16 bytes in all",
         [](Envelope& e) { e.Ciphertext = "";
             e.Tag = b64(unb64(e.Tag).substr(0, 15)); },
         "decrypt payload: message authentication failed"},
    };
    for (const auto& c : cases) {
        Envelope env = m_env;
        c.change(env);
        auto plain = open(env);
        ASSERT_FALSE(plain) << c.name;
        EXPECT_EQ(plain.error().text(), c.want) << c.name;
    }
}

TEST_F(Payload, SealedToAnotherKeyFails) {
    auto other = GenerateKeyPair();
    ASSERT_TRUE(other);
    auto plain = DecryptPayload(m_sealed, other->PrivateKey);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "decrypt payload: message authentication failed");
}

TEST_F(Payload, OnlyTheJoinedCiphertextAndTagCount) {
    Envelope env = m_env;
    std::string ct = unb64(env.Ciphertext);
    const std::string tag = ct.back() + unb64(env.Tag);
    ct.pop_back();
    env.Ciphertext = b64(ct);
    env.Tag = b64(tag);
    auto plain = open(env);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, kPlain);
}

TEST_F(Payload, OuterLayer) {
    // An envelope whose JSON length makes the outer text padded.
    std::string json = json::encode(m_env);
    while (json.size() % 3 == 0) json += ' ';
    const std::string padded = outer(json);
    ASSERT_EQ(padded.back(), '=');

    std::string unpadded = padded;
    while (unpadded.back() == '=') unpadded.pop_back();
    auto plain = DecryptPayload(unpadded, m_pair.PrivateKey);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(),
              "decode encrypted payload: illegal base64 data at input byte " + std::to_string(unpadded.size()));

    std::string wrapped;
    for (std::size_t i = 0; i < padded.size(); i += 76) wrapped += padded.substr(i, 76) + "\r\n";
    plain = DecryptPayload(wrapped, m_pair.PrivateKey);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, kPlain);

    plain = DecryptPayload("not base64!", m_pair.PrivateKey);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "decode encrypted payload: illegal base64 data at input byte 3");
}

TEST_F(Payload, EnvelopeJsonRules) {
    // Names match without regard to case.
    const std::string mixed = R"({"Version":1,"CLIENT_PUBLIC_KEY":")" + m_env.ClientPublicKey + R"(","IV":")" +
                              m_env.IV + R"(","Ciphertext":")" + m_env.Ciphertext + R"(","tag":")" + m_env.Tag +
                              R"(","extra":true})";
    auto plain = DecryptPayload(outer(mixed), m_pair.PrivateKey);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, kPlain);

    struct Case {
        std::string json;
        std::string want;
    };
    const Case cases[] = {
        {json::encode(m_env) + " {}", "parse encrypted payload: extra data"},
        {R"({"version":"1"})", "parse encrypted payload: cannot unmarshal string into field version of type integer"},
        {"", "parse encrypted payload: incomplete JSON"},
    };
    for (const auto& c : cases) {
        plain = DecryptPayload(outer(c.json), m_pair.PrivateKey);
        ASSERT_FALSE(plain) << c.json;
        EXPECT_EQ(plain.error().text(), c.want) << c.json;
    }
}

}  // namespace
}  // namespace vestrane::remote
