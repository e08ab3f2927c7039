// Secret references, templates and the output mask. The input is a few
// values to mask, then text that is read as a reference, as a template and
// as a program's output stream cut into pieces in several ways.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "refs/mask.h"
#include "refs/reference.h"
#include "refs/template.h"

using namespace vestrane;
using fuzz::fail;

namespace {

// The stream through a fresh mask, written `step` bytes at a time.
std::string masked(const std::vector<std::string>& values, std::string_view stream, std::size_t step) {
    std::vector<refs::OutputMask::Secret> secrets;
    for (std::size_t i = 0; i < values.size(); ++i) {
        secrets.push_back({"V" + std::to_string(i), base::SecretString(values[i])});
    }
    refs::OutputMask mask(std::move(secrets));
    std::string out;
    for (std::size_t at = 0; at < stream.size(); at += step) mask.write(stream.substr(at, step), out);
    mask.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.empty()) return 0;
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
    }

    if (auto t = refs::parseTemplate(in)) {
        std::size_t last = 0;
        std::size_t want = in.size();
        std::vector<base::SecretString> fill;
        for (const auto& p : t->placeholders) {
            if (p.begin < last || p.end > in.size() || p.end < p.begin + 4 || in.substr(p.begin, 2) != "{{" ||
                in.substr(p.end - 2, 2) != "}}") {
                fail("a placeholder out of place", in);
            }
            last = p.end;
            want = want - (p.end - p.begin) + 2;
            fill.emplace_back("<>");
        }
        base::SecretString out;
        refs::fillTemplate(in, *t, fill, out);
        if (out.size() != want) fail("the filled template has the wrong length", in, out.view());
        if (t->placeholders.empty() && out.view() != in) fail("a template without placeholders changed", in);
    }

    const std::string whole = masked(values, in, in.size() + 1);
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, static_cast<std::size_t>(head % 7 + 3)}) {
        if (masked(values, in, step) != whole) fail("the mask depends on how the writes are cut", in, whole);
    }
    return 0;
}
