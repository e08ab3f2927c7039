// The JSON reader on arbitrary bytes, and the round trip of every record it
// can fill: what we write we must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>

#include "config/config.h"
#include "fuzz_common.h"
#include "protocol/messages.h"

namespace {

using namespace vestrane;
using fuzz::fail;

template <class T>
void roundTrip(const boost::json::value& parsed, bool validUtf8) {
    auto first = json::decodeFrom<T>(parsed);
    if (!first) return;
    const std::string compact = json::encode(*first);
    const std::string indented = json::encode(*first, json::Style::Indented);

    auto fromCompact = json::decode<T>(compact);
    if (!fromCompact) fail("encoded record does not decode", compact, fromCompact.error().text());
    auto fromIndented = json::decode<T>(indented);
    if (!fromIndented) fail("indented record does not decode", indented, fromIndented.error().text());

    const std::string again = json::encode(*fromCompact);
    if (json::encode(*fromIndented) != again) fail("compact and indented forms decode differently", again);
    // Invalid UTF-8 becomes an escaped U+FFFD on the first write and the raw
    // character afterwards; from then on the text must be a fixed point.
    if (validUtf8 && again != compact) fail("round trip changed the record", compact, again);
    auto third = json::decode<T>(again);
    if (!third) fail("re-encoded record does not decode", again, third.error().text());
    if (json::encode(*third) != again) fail("round trip is not stable", again, json::encode(*third));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto whole = json::parseJson(text);
    auto first = json::parseFirstJson(text);
    if (whole) {
        // One complete value is also the first value of the text.
        if (!first) fail("parseFirstJson refuses what parseJson takes", text, first.error().text());
        // Compared as text: Boost 1.81 reads a zero with a huge exponent
        // ("0.0e2000003") as NaN, which never equals itself. Harmless here,
        // since no record takes a fractional number.
        const std::string a = boost::json::serialize(*whole);
        const std::string b = boost::json::serialize(*first);
        if (a != b) fail("parseJson and parseFirstJson disagree", a, b);
    }
    if (!first) return 0;

    const bool validUtf8 = json::sanitizeUtf8(text) == text;
    roundTrip<protocol::ListSecretsResultMessage>(*first, validUtf8);
    roundTrip<protocol::GetSecretResultMessage>(*first, validUtf8);
    roundTrip<protocol::GetSecretBlobsResultMessage>(*first, validUtf8);
    roundTrip<protocol::AddSecretResultMessage>(*first, validUtf8);
    roundTrip<protocol::HandshakeAckMessage>(*first, validUtf8);
    roundTrip<protocol::HandshakeMessage>(*first, validUtf8);
    roundTrip<protocol::ListSecretsRequest>(*first, validUtf8);
    roundTrip<config::Config>(*first, validUtf8);
    return 0;
}
