#include "refs/mask.h"

#include <cstring>

namespace vestrane::refs {

OutputMask::OutputMask(std::vector<Secret> secrets) {
    for (auto& s : secrets) {
        if (s.value.size() < kMinLength) continue;
        m_first[static_cast<unsigned char>(s.value.view().front())] = true;
        m_secrets.push_back(std::move(s));
    }
}

std::size_t OutputMask::scan(std::string_view buf, bool more, std::string& out) const {
    std::size_t passed = 0;  // bytes of buf already appended to out
    std::size_t i = 0;
    while (i < buf.size()) {
        if (!m_first[static_cast<unsigned char>(buf[i])]) {
            ++i;
            continue;
        }
        const Secret* best = nullptr;
        bool mayGrow = false;  // a longer value could still match here
        const std::string_view rest = buf.substr(i);
        for (const auto& s : m_secrets) {
            const std::string_view v = s.value.view();
            if (rest.size() >= v.size()) {
                if (std::memcmp(rest.data(), v.data(), v.size()) == 0 && (!best || v.size() > best->value.size())) {
                    best = &s;
                }
            } else if (more && std::memcmp(rest.data(), v.data(), rest.size()) == 0) {
                mayGrow = true;
            }
        }
        if (mayGrow) break;
        if (!best) {
            ++i;
            continue;
        }
        out.append(buf.substr(passed, i - passed));
        out.append("<redacted:").append(best->name).append(">");
        i += best->value.size();
        passed = i;
    }
    out.append(buf.substr(passed, i - passed));
    return i;
}

void OutputMask::write(std::string_view chunk, std::string& out) {
    std::string_view buf = chunk;
    if (!m_held.empty()) {
        m_scratch.assign(m_held.view(), chunk);
        buf = m_scratch.view();
    }
    const std::size_t used = scan(buf, true, out);
    m_held.assign(buf.substr(used));
    base::wipe(m_scratch.bytes());
}

void OutputMask::finish(std::string& out) {
    scan(m_held.view(), false, out);
    base::wipe(m_held.bytes());
}

}  // namespace vestrane::refs
