#include "refs/reference.h"

#include "base/hex.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace vestrane::refs {

namespace {

base::Error bad(std::string_view text, std::string_view cause) {
    return {"invalid secret reference " + base::quote(text) + ": " + std::string(cause), kBadReference};
}

// Percent-decodes `part` of reference `text`.
base::Result<std::string> decode(std::string_view text, std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        const int hi = i + 1 < part.size() ? base::hexDigitValue(part[i + 1]) : -1;
        const int lo = i + 2 < part.size() ? base::hexDigitValue(part[i + 2]) : -1;
        if (hi < 0 || lo < 0) return bad(text, "bad escape " + base::quote(part.substr(i, 3)));
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// A text that is not even meant as a reference may be a value that was given
// in its place: it is quoted only when it begins like one.
base::Error notAReference(std::string_view text, std::string_view want) {
    if (startsLikeReference(text)) return bad(text, "not a vestrane:// reference");
    return {"invalid secret reference: it does not begin with vestrane:// (want " + std::string(want) + ")",
            kBadReference};
}

// SECRET of reference `text`: a name, or "id:" and an ID.
base::Result<Reference> readSecret(std::string_view text, std::string_view secret) {
    Reference ref;
    ref.text = std::string(text);
    if (secret.starts_with("id:")) {
        ref.byID = true;
        secret.remove_prefix(3);
    }
    ref.secret = TRY(decode(text, secret));
    if (ref.secret.empty()) return bad(text, ref.byID ? "empty secret ID" : "empty secret name");
    return ref;
}

// Appends `part` percent-encoded. Printable non-ASCII characters stay as
// they are, for the reader; spaces, controls and invisible characters of any
// script are encoded, so that the reference stays one word and shows whole.
void encode(std::string_view part, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(part.data());
    for (std::size_t i = 0; i < part.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = p[i] >= 0x80 ? base::utf8SeqLen(p + i, part.size() - i, cp) : 0;
        if (len > 0 && base::isPrintable(cp)) {
            out.append(part.substr(i, len));
            i += len;
            continue;
        }
        base::appendPercentEncoded(out, p[i]);
        ++i;
    }
}

}  // namespace

base::Result<Reference> parseReference(std::string_view text) {
    if (!hasScheme(text)) return notAReference(text, "vestrane://SECRET/FIELD");
    const std::string_view rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return bad(text, "missing field (want vestrane://SECRET/FIELD)");
    const std::string_view field = rest.substr(slash + 1);
    if (field.find('/') != std::string_view::npos) {
        return bad(text, "more than two parts (write a / inside a name or field as %2F)");
    }
    Reference ref = TRY(readSecret(text, rest.substr(0, slash)));
    ref.field = TRY(decode(text, field));
    if (ref.field.empty()) return bad(text, "empty field");
    return ref;
}

base::Result<Reference> parseSecretReference(std::string_view text) {
    if (!hasScheme(text)) return notAReference(text, "vestrane://SECRET");
    const std::string_view rest = text.substr(kScheme.size());
    if (rest.find('/') != std::string_view::npos) {
        return bad(text, "a whole secret has no field (want vestrane://SECRET; write a / inside a name as %2F)");
    }
    return readSecret(text, rest);
}

std::string formatReference(const Reference& secret, std::string_view field) {
    std::string out(kScheme);
    if (secret.byID) out += "id:";
    encode(secret.secret, out);
    out += '/';
    encode(field, out);
    return out;
}

}  // namespace vestrane::refs
