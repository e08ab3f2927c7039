// Printers for results and errors. They write to the writers they are given
// and read no flag, configuration or environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "output/writer.h"

namespace vestrane::output {

// Numbered listing on `out`; the paging footer goes to `err`.
void PrintSecretList(Writer& out, Writer& err, const std::vector<protocol::SecretSummary>& secrets,
                     std::int64_t total, std::int64_t offset, std::int64_t limit);

void PrintSecretDetail(Writer& out, const protocol::SecretDetail& secret);

// One "key=value" line per requested key that `values` holds, in `keys` order.
void PrintBlobValues(Writer& out, const protocol::ValueMap& values, const std::vector<std::string>& keys);

// Writes `text` plus a newline and flushes; returns the writer's failure.
base::Status printJSONText(Writer& out, std::string text);

// Indented JSON of any record or map, ending in one newline.
template <class T>
base::Status PrintJSON(Writer& out, const T& value) {
    return printJSONText(out, protocol::encode(value, protocol::Style::Indented));
}

void PrintError(Writer& err, const base::Error& e);
void PrintError(Writer& err, std::string_view text);
void PrintProtocolError(Writer& err, std::string_view code, std::string_view message);

}  // namespace vestrane::output
