#include "refs/reference.h"

#include "base/hex.h"
#include "base/quote.h"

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

}  // namespace

base::Result<Reference> parseReference(std::string_view text) {
    if (!hasScheme(text)) return bad(text, "not a vestrane:// reference");
    const std::string_view rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return bad(text, "missing field (want vestrane://SECRET/FIELD)");
    std::string_view secret = rest.substr(0, slash);
    const std::string_view field = rest.substr(slash + 1);
    if (field.find('/') != std::string_view::npos) {
        return bad(text, "more than two parts (write a / inside a name or field as %2F)");
    }

    Reference ref;
    ref.text = std::string(text);
    if (secret.starts_with("id:")) {
        ref.byID = true;
        secret.remove_prefix(3);
    }
    ref.secret = TRY(decode(text, secret));
    ref.field = TRY(decode(text, field));
    if (ref.secret.empty()) return bad(text, ref.byID ? "empty secret ID" : "empty secret name");
    if (ref.field.empty()) return bad(text, "empty field");
    return ref;
}

}  // namespace vestrane::refs
