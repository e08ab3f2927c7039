#include "base/base64.h"

#include <array>

namespace vestrane::base {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStd[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

Error corrupt(std::size_t offset) {
    return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const char* a = alphabet == Base64Alphabet::Standard ? kStd : kUrl;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        if (padding == Base64Padding::With) out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        if (padding == Base64Padding::With) out += '=';
    }
    return out;
}

Result<std::string> base64DecodeStd(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t quantum[4];
    std::size_t have = 0;
    std::size_t pad = 0;
    std::size_t lastOffset = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        lastOffset = i;
        if (pad > 0) {
            // Only padding may follow padding, and only to complete the quantum.
            if (c != '=' || have + pad >= 4) return corrupt(i);
            ++pad;
            continue;
        }
        if (c == '=') {
            if (have < 2) return corrupt(i);
            pad = 1;
            continue;
        }
        const signed char d = kDecode[static_cast<unsigned char>(c)];
        if (d < 0) return corrupt(i);
        quantum[have++] = static_cast<std::uint32_t>(d);
        if (have == 4) {
            const std::uint32_t v = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6) | quantum[3];
            out += static_cast<char>(v >> 16);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
            have = 0;
        }
    }
    if (pad > 0) {
        if (have + pad != 4) return corrupt(lastOffset + 1);
        // Non-zero bits in the part the padding hides are refused, as strict
        // decoders do.
        if (have == 2) {
            if (quantum[1] & 0x0F) return corrupt(lastOffset - pad - 0);
            out += static_cast<char>((quantum[0] << 2) | (quantum[1] >> 4));
        } else {
            if (quantum[2] & 0x03) return corrupt(lastOffset - pad - 0);
            const std::uint32_t v = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6);
            out += static_cast<char>(v >> 16);
            out += static_cast<char>((v >> 8) & 0xFF);
        }
        return out;
    }
    if (have != 0) return corrupt(text.size());
    return out;
}

}  // namespace vestrane::base
