#include "base/error.h"

#include <algorithm>
#include <cstring>

namespace vestrane::base {

Error Error::fromErrno(std::string_view what, int err) {
    std::string text(what);
    if (!text.empty()) text += ": ";
    text += std::strerror(err);
    Error e(std::move(text));
    e.m_errno = err;
    if (err == ENOENT) e.m_codes.push_back(ErrCode::NotExist);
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

Error errNotConfigured() { return {"vestrane is not configured", ErrCode::NotConfigured}; }
Error errNameAndDescriptionRequired() {
    return {"agent registration requires a name and description", ErrCode::NameAndDescriptionRequired};
}
Error errDenied() { return {"remote request denied", ErrCode::Denied}; }
Error errExpired() { return {"remote request expired", ErrCode::Expired}; }
Error errTimedOut() { return {"remote request timed out", ErrCode::TimedOut}; }
Error errUnsupported() { return {"remote mode does not support this command", ErrCode::Unsupported}; }
Error errEof() { return {"EOF", ErrCode::Eof}; }
Error errUnexpectedEof() { return {"unexpected EOF", ErrCode::UnexpectedEof}; }

}  // namespace vestrane::base
