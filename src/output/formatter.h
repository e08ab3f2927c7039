// Printers for results and errors. They write to the writers they are given
// and read no flag, configuration or environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "protocol/messages.h"
#include "output/writer.h"

namespace vestrane::output {

struct SecretSummaryView;

// Numbered listing on `out`; the paging footer goes to `err`.
void PrintSecretList(Writer& out, Writer& err, const std::vector<protocol::SecretSummary>& secrets,
                     std::int64_t total, std::int64_t offset, std::int64_t limit);
// The same one secret at a time, from views of a list result's text
// (list_printer.h): the entry of the secret at `index` (from 0) of the
// list, then the footer of the `count` that were printed.
void PrintSecretEntry(Writer& out, const SecretSummaryView& secret, std::int64_t offset, std::size_t index);
void PrintListFooter(Writer& err, std::size_t count, std::int64_t total, std::int64_t offset, std::int64_t limit);

void PrintSecretDetail(Writer& out, const protocol::SecretDetail& secret);

// One "key=value" line per requested key that `values` holds, in `keys` order.
void PrintBlobValues(Writer& out, const protocol::ValueMap& values, const std::vector<std::string>& keys);

// Hands a JsonWriter's text to a Writer.
class JsonToWriter final : public json::JsonSink {
public:
    explicit JsonToWriter(Writer& out) : m_out(out) {}
    void put(std::string_view text) override { m_out.write(text); }

private:
    Writer& m_out;
};

// Indented JSON of any record or map, ending in one newline; flushes and
// returns the writer's failure. The text goes out as it is made, never held
// whole: a listing of thousands of secrets is megabytes of it.
template <class T>
base::Status PrintJSON(Writer& out, const T& value) {
    JsonToWriter sink(out);
    json::JsonWriter w(json::Style::Indented, &sink);
    json::encodeValue(w, value);
    w.finish();
    out << '\n';
    return out.flush();
}

void PrintError(Writer& err, const base::Error& e);
void PrintError(Writer& err, std::string_view text);
void PrintProtocolError(Writer& err, std::string_view code, std::string_view message);

}  // namespace vestrane::output
