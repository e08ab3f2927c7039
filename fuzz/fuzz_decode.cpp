// The record decoder and the list printer on arbitrary bytes: every record
// below is decoded (the sanitizers watch), and a list result that the list
// printer takes must print what its records print, as JSON and as the
// table; one it leaves goes to the records, which decide.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "fuzz_common.h"
#include "json/json.h"
#include "output/formatter.h"
#include "output/list_printer.h"
#include "protocol/messages.h"

namespace {

using namespace vestrane;
using fuzz::fail;

// Every shape the decoder knows, with defaults that differ from empty.
struct ProbeInner {
    std::string S = "inner";
    std::int64_t I = -1;
    std::optional<std::vector<std::string>> L;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("s", &ProbeInner::S), field("i", &ProbeInner::I), field("l", &ProbeInner::L));
    }
};

struct Probe {
    std::string S = "default";
    std::int64_t I = 7;
    bool B = true;
    std::optional<std::optional<std::vector<std::string>>> OO;
    std::vector<ProbeInner> V{ProbeInner{}};
    ProbeInner R;
    std::optional<ProbeInner> OR = ProbeInner{"set", 3, {}};
    std::map<std::string, std::string> M{{"k", "v"}};
    std::optional<std::map<std::string, ProbeInner>> OM;
    std::string Kelvin;  // names that fold onto K and onto s from outside ASCII
    std::int64_t SS = 0;
    static constexpr auto jsonFields() {
        using json::field;
        return std::make_tuple(field("s", &Probe::S), field("i", &Probe::I), field("b", &Probe::B),
                               field("oo", &Probe::OO), field("v", &Probe::V), field("r", &Probe::R),
                               field("or", &Probe::OR), field("m", &Probe::M), field("om", &Probe::OM),
                               field("kelvin", &Probe::Kelvin), field("ss", &Probe::SS));
    }
};

template <class T>
void check(std::string_view text) {
    (void)json::decode<T>(text);
}

// The list printer against the records: a text it takes must be a list
// result that the records read without an error, and it must print, as
// JSON and as the table, what the records print. A text it leaves goes to
// the records anyway.
void checkListing(std::string_view text) {
    auto printerOf = [&] {
        auto payload = std::make_unique<protocol::FramePayload>(text.size());
        if (!text.empty()) std::memcpy(payload->data(), text.data(), text.size());
        auto printer = output::ListPrinter::take(payload);
        if (!printer && (!payload || payload->text() != text)) {
            fail("list printer: payload not left in place", text, "");
        }
        return printer;
    };
    auto printer = printerOf();
    if (!printer) return;
    auto records = json::decode<protocol::ListSecretsResultMessage>(text);
    if (!records.ok()) fail("list printer took what the records refuse", text, records.error().text());
    if (records->Type != protocol::ListSecretsResultMessage::kType || protocol::resultError(*records)) {
        fail("list printer took what is no plain result", text, records->Type);
    }
    output::Writer want;
    (void)output::PrintJSON(want, *records);
    output::Writer got;
    (void)printer->printJSON(got);
    if (want.text() != got.text()) fail("list printer prints otherwise", want.text(), got.text());

    output::Writer wantOut, wantErr, gotOut, gotErr;
    const auto none = std::vector<protocol::SecretSummary>{};
    output::PrintSecretList(wantOut, wantErr, records->Secrets ? *records->Secrets : none, records->Total, 3, 2);
    printerOf()->printTable(gotOut, gotErr, 3, 2);
    if (wantOut.text() != gotOut.text()) fail("list printer's table differs", wantOut.text(), gotOut.text());
    if (wantErr.text() != gotErr.text()) fail("list printer's footer differs", wantErr.text(), gotErr.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check<Probe>(text);
    check<protocol::ListSecretsResultMessage>(text);
    check<protocol::GetSecretResultMessage>(text);
    check<protocol::GetSecretBlobsResultMessage>(text);
    check<protocol::HandshakeMessage>(text);
    check<protocol::ListSecretsRequest>(text);
    check<config::Config>(text);
    checkListing(text);
    return 0;
}
