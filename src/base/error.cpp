#include "base/error.h"

#include <algorithm>
#include <cstring>

namespace vestrane::base {

Error::Error(std::string text) : m_text(std::move(text)) {}
Error::Error(std::string text, ErrCode code) : m_text(std::move(text)), m_codes{code} {}

Error Error::fromErrno(std::string_view what, int err) {
    std::string text(what);
    if (!text.empty()) text += ": ";
    text += std::strerror(err);
    Error e(std::move(text));
    e.m_errno = err;
    if (err == ENOENT) e.m_codes.push_back(kNotExist);
    return e;
}

bool Error::is(ErrCode code) const {
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

Error Error::wrap(std::string_view prefix) const& {
    Error copy = *this;
    return std::move(copy).wrap(prefix);
}

Error Error::wrap(std::string_view prefix) && {
    std::string text;
    text.reserve(prefix.size() + 2 + m_text.size());
    text.append(prefix).append(": ").append(m_text);
    m_text = std::move(text);
    return std::move(*this);
}

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Error passOn(Error&& err) { return std::move(err); }

Error errEof() { return {"EOF", kEof}; }
Error errUnexpectedEof() { return {"unexpected EOF", kUnexpectedEof}; }

}  // namespace vestrane::base
