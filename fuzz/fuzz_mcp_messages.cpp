// The tool server's reading of standard input: the byte stream cut into
// lines (the same lines however the reads fall, none over the limit), each
// line read as a JSON-RPC message, and the arguments of a tool call read
// against the tool's table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "mcp/jsonrpc.h"
#include "mcp/line_reader.h"
#include "mcp/tools.h"

using namespace vestrane;
using fuzz::fail;

namespace {

// A small limit, so that inputs of a few hundred bytes reach it.
constexpr std::size_t kMax = 256;

std::vector<mcp::LineReader::Line> linesOf(std::string_view in, std::size_t step) {
    mcp::LineReader reader(kMax);
    std::vector<mcp::LineReader::Line> lines;
    for (std::size_t at = 0; at < in.size(); at += step) reader.feed(in.substr(at, step), lines);
    reader.finish(lines);
    return lines;
}

bool same(const std::vector<mcp::LineReader::Line>& a, const std::vector<mcp::LineReader::Line>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].tooLong != b[i].tooLong || a[i].text != b[i].text) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto whole = linesOf(in, in.size() + 1);
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        if (!same(linesOf(in, step), whole)) fail("the lines depend on how the reads are cut", in);
    }
    for (const auto& line : whole) {
        if (line.tooLong) {
            if (line.length <= kMax) fail("a line within the limit reported as too long", in);
            continue;
        }
        if (line.text.size() > kMax || line.text.empty() || line.text.find('\n') != std::string::npos) {
            fail("a line out of shape", line.text);
        }
        const mcp::Incoming msg = mcp::parseMessage(line.text);
        if (msg.kind == mcp::Incoming::Kind::Invalid && msg.errorCode != mcp::kParseError &&
            msg.errorCode != mcp::kInvalidRequest) {
            fail("an unexpected error code", line.text);
        }
        if (msg.kind != mcp::Incoming::Kind::Request) continue;
        const auto* name = msg.params.if_contains("name");
        const auto* args = msg.params.if_contains("arguments");
        if (name && name->is_string() && mcp::knownTool(name->as_string()) && args && args->is_object()) {
            auto parsed = mcp::parseArguments(name->as_string(), args->as_object());
            if (!parsed && parsed.error().text().empty()) fail("an argument error without text", line.text);
        }
    }
    return 0;
}
