#include "cmd/args.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "output/writer.h"

namespace vestrane::cmd {

bool wantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::vector<std::string>* words) {
    return parseFlags(args, flags, {}, words);
}

bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::span<const Switch> switches, std::vector<std::string>* words) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto sw = std::find_if(switches.begin(), switches.end(), [&](const Switch& s) { return a == s.name; });
        if (sw != switches.end()) {
            *sw->set = true;
            continue;
        }
        const ValueFlag* flag = nullptr;
        for (const auto& f : flags) {
            if (a == f.name) {
                flag = &f;
                break;
            }
        }
        if (flag) {
            if (i + 1 < args.size()) {
                *flag->value = args[++i];
                if (flag->given) *flag->given = true;
            }
            continue;
        }
        if (words && (a.empty() || a[0] != '-')) {
            words->push_back(a);
            continue;
        }
        output::Stderr() << "Unknown flag: " << a << "\n";
        return false;
    }
    return true;
}

std::vector<std::string> splitAll(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::int64_t parseCount(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::uint64_t v = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        if (!saturated) {
            if (v > (static_cast<std::uint64_t>(kMax) + 1 - (c - '0')) / 10) {
                saturated = true;
            } else {
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
        }
    }
    if (negative) {
        if (saturated || v > static_cast<std::uint64_t>(kMax) + 1) return kMin;
        return static_cast<std::int64_t>(0 - v);
    }
    if (saturated || v > static_cast<std::uint64_t>(kMax)) return kMax;
    return static_cast<std::int64_t>(v);
}

}  // namespace vestrane::cmd
