/*
 * Reads command words. It provides a help check, a lenient flag reader, a strict flag reader, and
 * two text helpers for lists and counts. Both readers scan `args` left to right, trying switches
 * first, then value flags, and hand any other word to takeWord, which collects it or refuses it.
 * The lenient reader takes the next word as a value whatever it looks like. The strict one goes
 * through takeValue, which also accepts "--flag=value" and reports a missing value; it also
 * honours "--" and refuses empty file names.
 */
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

namespace {

// A word that is no flag of the command: collected when `words` is given and
// it does not start with "-", otherwise refused as "Unknown flag: <word>".
bool takeWord(const std::string& word, std::vector<std::string>* words) {
    // Without `words`, even a plain word is refused. An empty word counts as plain and is
    // collected, while "-x" is refused in both cases.
    if (words && (word.empty() || word[0] != '-')) {
        words->push_back(word);
        return true;
    }
    output::Stderr() << "Unknown flag: " << word << "\n";
    return false;
}

// What args[i] is to the value flag `name` under the strict rules.
enum class Took {
    No,       // another word
    Value,    // the flag, its value now in `value`; `i` is on the last word used
    Missing,  // the flag, given last
};

Took takeValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name, std::string& value) {
    const std::string_view word = args[i];
    if (word == name) {
        // For example, with args {"--reason"} and i = 0, i + 1 equals the size of 1, so the result
        // is Missing and `i` does not move.
        if (i + 1 == args.size()) return Took::Missing;
        value = args[++i];
        return Took::Value;
    }
    // Short flags take the next word only: "-o=x" is no file named "=x".
    if (name.starts_with("--") && word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
        value = word.substr(name.size() + 1);
        return Took::Value;
    }
    return Took::No;
}

}  // namespace

bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::vector<std::string>* words) {
    return parseFlags(args, flags, {}, words);
}

bool parseFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                std::span<const Switch> switches, std::vector<std::string>* words) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Switches are tried before value flags, so a name in both lists acts only as a switch.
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
            // The next word is taken even when it starts with "-". For example, "--app
            // --secret-name" stores "--secret-name" as the app, and ++i skips it as a flag.
            if (i + 1 < args.size()) {
                *flag->value = args[++i];
                if (flag->given) *flag->given = true;
            }
            continue;
        }
        if (!takeWord(a, words)) return false;
    }
    return true;
}

bool parseOwnFlags(const std::vector<std::string>& args, std::span<const ValueFlag> flags,
                   std::span<const Switch> switches, std::vector<std::string>* words) {
    auto refuse = [](const std::string& text) {
        output::Stderr() << "Error: " << text << "\n";
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--" ends the flags only when `words` is given. Without `words` it falls through to
        // takeWord and is refused as an unknown flag.
        if (a == "--" && words) {
            // The words after "--" are appended verbatim; "--" itself is not kept.
            words->insert(words->end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return true;
        }
        const auto sw = std::find_if(switches.begin(), switches.end(), [&](const Switch& s) { return a == s.name; });
        if (sw != switches.end()) {
            *sw->set = true;
            continue;
        }
        const ValueFlag* flag = nullptr;
        Took took = Took::No;
        std::string value;
        for (const auto& f : flags) {
            // takeValue moves `i` only when it takes a following word. The first flag that matches
            // stops the search, and a No answer leaves both `i` and `value` untouched.
            took = takeValue(args, i, f.name, value);
            if (took != Took::No) {
                flag = &f;
                break;
            }
        }
        // `flag` is set whenever `took` is not No, so it is non-null here.
        if (took == Took::Missing) return refuse(std::string(flag->name) + " needs a value");
        if (took == Took::Value) {
            // Only emptiness is checked, so "-i=" is not possible and "-i ''" is refused. A
            // non-file flag such as "--reason=" may be empty.
            if (flag->fileName && value.empty()) {
                return refuse(std::string(flag->name) + " was given an empty file name");
            }
            // When `values` is set, the `value` pointer is not used.
            if (flag->values) {
                flag->values->push_back(std::move(value));
            } else {
                *flag->value = std::move(value);
            }
            if (flag->given) *flag->given = true;
            continue;
        }
        if (!takeWord(a, words)) return false;
    }
    return true;
}

// Pieces are cut at each separator and the remainder is always pushed last. For example, "a,,b"
// gives {"a","","b"}, "a," gives {"a",""}, and "" gives {""}.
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
    // "", "+" and "-" all give 0.
    if (i == text.size()) return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::uint64_t v = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Any non-digit makes the whole result 0, even after saturation. For example, "12x" gives
        // 0.
        if (c < '0' || c > '9') return 0;
        if (!saturated) {
            // The condition v*10+d <= kMax+1 holds exactly when v <= (kMax+1-d)/10, so `v` can
            // reach 2^63 but no more. That bound is what lets "-9223372036854775808" produce kMin,
            // while the same digits without a sign give kMax. After saturation, the digits are
            // still checked for validity.
            if (v > (static_cast<std::uint64_t>(kMax) + 1 - (c - '0')) / 10) {
                saturated = true;
            } else {
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
        }
    }
    if (negative) {
        if (saturated || v > static_cast<std::uint64_t>(kMax) + 1) return kMin;
        // Unsigned 0 - v wraps to the two's-complement bits of -v. For v = 2^63 the conversion
        // yields kMin.
        return static_cast<std::int64_t>(0 - v);
    }
    if (saturated || v > static_cast<std::uint64_t>(kMax)) return kMax;
    return static_cast<std::int64_t>(v);
}

}  // namespace vestrane::cmd
