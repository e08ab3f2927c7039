// Printers for results and errors. They write to the streams they are given
// and read no flag, configuration or environment.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace vestrane::output {

// Numbered listing on `out`; the paging footer goes to `err`.
void PrintSecretList(std::ostream& out, std::ostream& err, const std::vector<protocol::SecretSummary>& secrets,
                     std::int64_t total, std::int64_t offset, std::int64_t limit);

void PrintSecretDetail(std::ostream& out, const protocol::SecretDetail& secret);

// One "key=value" line per requested key that `values` holds, in `keys` order.
void PrintBlobValues(std::ostream& out, const protocol::ValueMap& values, const std::vector<std::string>& keys);

// Writes `text` plus a newline in one write; returns the stream's failure.
base::Status printJSONText(std::ostream& out, std::string text);

// Indented JSON of any record or map, ending in one newline.
template <class T>
base::Status PrintJSON(std::ostream& out, const T& value) {
    return printJSONText(out, protocol::encode(value, protocol::Style::Indented));
}

void PrintError(std::ostream& err, const base::Error& e);
void PrintError(std::ostream& err, std::string_view text);
void PrintProtocolError(std::ostream& err, std::string_view code, std::string_view message);

}  // namespace vestrane::output
