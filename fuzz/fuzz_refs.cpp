// Secret references, templates with their filters, env files and the output
// mask. The input is a few values, then text that is read as a reference, as
// a template (filled with those values), as an env file and as a program's
// output stream cut into pieces in several ways.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>

#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "fuzz_common.h"
#include "refs/env_file.h"
#include "refs/env_name.h"
#include "refs/filters.h"
#include "refs/mask.h"
#include "refs/reference.h"
#include "refs/template.h"

using namespace vestrane;
using fuzz::fail;

namespace {

// The stream through a fresh mask, written `step` bytes at a time.
std::string masked(const std::vector<std::string>& values, std::string_view stream, std::size_t step) {
    // Each value becomes a secret named V0, V1, … in input order, and each call builds a new mask,
    // so no state carries over from one cut of the stream to the next.
    std::vector<refs::OutputMask::Secret> secrets;
    for (std::size_t i = 0; i < values.size(); ++i) {
        secrets.push_back({"V" + std::to_string(i), base::SecretString(values[i])});
    }
    refs::OutputMask mask(std::move(secrets));
    std::string out;
    // With `step` larger than the stream, as the caller uses for the reference output, the stream
    // goes in as a single write; `finish` then runs once after the last piece.
    for (std::size_t at = 0; at < stream.size(); at += step) mask.write(stream.substr(at, step), out);
    mask.finish(out);
    return out;
}

// Walks the text one sequence at a time; utf8SeqLen returns 0 for bytes that do not start a valid
// sequence. Empty text counts as valid.
bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = base::utf8SeqLen(p + i, s.size() - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// What a filter wrote, read back by an independent reader of that form.
bool readsBack(refs::Filter f, std::string_view written, std::string& out) {
    switch (f) {
        case refs::Filter::Json: {
            boost::system::error_code ec;
            boost::json::parse_options opts;
            const auto v = boost::json::parse(written, ec, {}, opts);
            if (ec || !v.is_string()) return false;
            out.assign(v.as_string().data(), v.as_string().size());
            return true;
        }
        case refs::Filter::Shell:
            // '...' pieces joined by \' : the only form the filter writes.
            if (written.size() < 2 || written.front() != '\'' || written.back() != '\'') return false;
            for (std::size_t i = 1; i + 1 < written.size(); ++i) {
                if (written.substr(i, 4) == "'\\''") {
                    out += '\'';
                    i += 3;
                } else if (written[i] == '\'') {
                    return false;
                } else {
                    out += written[i];
                }
            }
            return true;
        case refs::Filter::Base64: {
            // Decoding uses the standard alphabet.
            auto d = base::base64DecodeStd(written);
            if (!d) return false;
            out = std::move(*d);
            return true;
        }
        case refs::Filter::UrlEncode:
            for (std::size_t i = 0; i < written.size(); ++i) {
                const char c = written[i];
                if (c == '%') {
                    // A `%` needs two more bytes, so "a%2" (size 3, `%` at index 1) fails because
                    // 1 + 2 >= 3.
                    if (i + 2 >= written.size()) return false;
                    const int hi = base::hexDigitValue(written[i + 1]);
                    const int lo = base::hexDigitValue(written[i + 2]);
                    if (hi < 0 || lo < 0) return false;
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                           c == '~') {
                    out += c;
                } else {
                    return false;
                }
            }
            return true;
    }
    return false;
}

void checkFilters(std::string_view value) {
    // Json must refuse text that is not valid UTF-8, and Shell must refuse a NUL byte; Base64 and
    // UrlEncode must take any bytes. Whatever a filter accepts must come back unchanged through
    // readsBack.
    for (const auto f : {refs::Filter::Json, refs::Filter::Shell, refs::Filter::Base64, refs::Filter::UrlEncode}) {
        base::SecretString written;
        const bool ok = refs::applyFilter(f, value, written).ok();
        const bool canHold = f == refs::Filter::Json    ? validUtf8(value)
                             : f == refs::Filter::Shell ? value.find('\0') == std::string_view::npos
                                                        : true;
        if (ok != canHold) fail("a filter refused a value it can hold, or took one it cannot", value);
        std::string back;
        if (ok && (!readsBack(f, written.view(), back) || back != value)) {
            fail("a filtered value does not read back", value, written.view());
        }
    }
}

void checkEnvFile(std::string_view text) {
    auto defs = refs::parseEnvFile(text);
    // Counting newlines plus one gives the number of lines, so empty text has 1 line and "a\nb"
    // has 2.
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    if (!defs) {
        const std::string& e = defs.error().text();
        if (!e.starts_with("line ") || !defs.error().is(refs::kBadEnvFile)) fail("an env-file error without its line", e);
        // std::stol reads the leading digits after "line ", and that number may not pass the last
        // line.
        if (std::stol(e.substr(5)) > lines) fail("an env-file error past the last line", text, e);
        return;
    }
    int last = 0;
    for (const auto& d : *defs) {
        if (!refs::isValidEnvName(d.name)) fail("an env-file name breaks the rule", text, d.name);
        // Line numbers must rise strictly and stay within the text, so two definitions never share
        // a line.
        if (d.line <= last || d.line > lines) fail("env-file definitions out of order", text);
        if (d.value.find('\0') != std::string::npos) fail("an env-file value with a NUL byte", text);
        last = d.line;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.empty()) return 0;
    // The first byte sets the number of values (head % 4). Each value is a length byte (% 12)
    // followed by that many bytes, cut short at the end of the input. For example, 02 03 'a' 'b'
    // 'c' 0E 'x' 'y' gives "abc", then "xy" (14 % 12 = 2). The bytes that remain are the text.
    const unsigned char head = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    std::vector<std::string> values;
    for (unsigned n = head % 4; n > 0 && !in.empty(); --n) {
        const std::size_t len = static_cast<unsigned char>(in.front()) % 12;
        in.remove_prefix(1);
        values.emplace_back(in.substr(0, len));
        in.remove_prefix(std::min(len, in.size()));
    }

    if (auto ref = refs::parseReference(in)) {
        if (ref->secret.empty() || ref->field.empty()) fail("a reference with an empty part", in);
        // A reference must survive being formatted and parsed again, keeping its byID flag, its
        // secret and its field.
        auto again = refs::parseReference(refs::formatReference(*ref, ref->field));
        if (!again || again->byID != ref->byID || again->secret != ref->secret || again->field != ref->field) {
            fail("a formatted reference does not read back", in);
        }
    }

    if (auto t = refs::parseTemplate(in)) {
        std::size_t last = 0;
        std::size_t want = in.size();
        bool fillable = true;
        std::vector<base::SecretString> fill;
        for (std::size_t i = 0; i < t->placeholders.size(); ++i) {
            const auto& p = t->placeholders[i];
            // Placeholders must come in order without overlapping, lie inside the text, run at
            // least 4 bytes from `{{` to `}}`, and hold no newline.
            if (p.begin < last || p.end > in.size() || p.end < p.begin + 4 || in.substr(p.begin, 2) != "{{" ||
                in.substr(p.end - 2, 2) != "}}" || in.substr(p.begin, p.end - p.begin).find('\n') != std::string::npos) {
                fail("a placeholder out of place", in);
            }
            last = p.end;
            // Placeholder i is filled with value i modulo the number of values, or with "<>" when
            // the input gave none.
            base::SecretString value(values.empty() ? std::string_view("<>") : values[i % values.size()]);
            fill.push_back(value);
            base::SecretString scratch;
            for (const auto f : p.filters) {
                if (!refs::applyFilter(f, value.view(), scratch).ok()) fillable = false;
                // After the swap, `value` holds this filter's output, which becomes the next
                // filter's input.
                std::swap(value, scratch);
            }
            // Each placeholder's span is replaced by its filtered value. For "a{{x}}b" (7 bytes)
            // with a span of 5 and the value "abc", the expected length is 7 − 5 + 3 = 5.
            want = want - (p.end - p.begin) + value.size();
        }
        base::SecretString out;
        const bool filled = refs::fillTemplate(in, *t, fill, out).ok();
        // The fill must fail exactly when one of the filters in the chain refused its input.
        if (filled != fillable) fail("a template fill failed or went through unlike its filters", in);
        if (filled && out.size() != want) fail("the filled template has the wrong length", in, out.view());
        if (t->placeholders.empty() && out.view() != in) fail("a template without placeholders changed", in);
    }

    checkEnvFile(in);
    for (const auto& v : values) checkFilters(v);
    // At most 64 bytes of the text are run through the filters.
    checkFilters(in.substr(0, 64));

    const std::string whole = masked(values, in, in.size() + 1);
    // The step taken from `head` lies between 3 and 9, so the input also chooses one of the cuts.
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, static_cast<std::size_t>(head % 7 + 3)}) {
        if (masked(values, in, step) != whole) fail("the mask depends on how the writes are cut", in, whole);
    }
    return 0;
}
