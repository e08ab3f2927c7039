// The backend URL check and its canonical form, with the properties every
// accepted URL must have.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fuzz_common.h"

using namespace vestrane;
using fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = config::parseBackendURL(text);
    auto norm = config::NormalizeBackendURL(text);
    if (parsed.ok() != norm.ok()) fail("the check and the normaliser disagree", text);

    config::Config cfg;
    cfg.Mode = std::string(config::kModeRemote);
    cfg.BackendURL = std::string(text);
    cfg.VaultID = "v";
    if (cfg.Validate().ok() != norm.ok()) fail("Validate and the normaliser disagree", text);

    if (!norm) return 0;
    const std::string& out = *norm;
    if (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0) fail("scheme is not canonical", text, out);
    if (out.back() == '/') fail("canonical URL ends in a slash", text, out);
    if (out.find_first_of("?#") != std::string::npos) fail("canonical URL keeps a query or fragment", text, out);

    auto again = config::NormalizeBackendURL(out);
    if (!again) fail("canonical URL is refused", out, again.error().text());
    if (*again != out) fail("normalising is not idempotent", out, *again);
    return 0;
}
