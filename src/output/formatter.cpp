#include "output/formatter.h"

namespace vestrane::output {

namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::string_view kNoValue = "\u2014";
constexpr std::string_view kEnDash = "\u2013";

std::string_view displayValue(const protocol::SecretField& f) {
    if (!f.Value.empty()) return f.Value;
    if (f.BlobID.empty()) return kNoValue;
    if (!f.Preview.empty()) return f.Preview;
    return kMask;
}

// Arithmetic on the protocol's integers wraps instead of overflowing.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

void appendCommon(std::string& buf, const std::string& provider, const std::string& id,
                  const protocol::StringList& tags, const protocol::FieldList& fields) {
    buf += "    Provider: ";
    buf += provider;
    buf += "\n    ID:       ";
    buf += id;
    buf += '\n';
    if (tags && !tags->empty()) {
        buf += "    Tags:     ";
        for (std::size_t i = 0; i < tags->size(); ++i) {
            if (i) buf += ", ";
            buf += (*tags)[i];
        }
        buf += '\n';
    }
    if (fields) {
        for (const auto& f : *fields) {
            buf += "    ";
            buf += f.Label;
            buf += ": ";
            buf += displayValue(f);
            buf += '\n';
        }
    }
}

}  // namespace

void PrintSecretList(Writer& out, Writer& err, const std::vector<protocol::SecretSummary>& secrets,
                     std::int64_t total, std::int64_t offset, std::int64_t limit) {
    if (secrets.empty()) {
        out << "No secrets found.\n";
        return;
    }
    std::string buf;
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        const auto& s = secrets[i];
        if (i) buf += '\n';
        buf += '[';
        buf += std::to_string(wrapAdd(offset, static_cast<std::int64_t>(i) + 1));
        buf += "] ";
        buf += s.Name;
        buf += '\n';
        appendCommon(buf, s.Provider, s.ID, s.Tags, s.Fields);
    }
    out << buf;
    if (limit > 0 && limit < total) {
        const auto count = static_cast<std::int64_t>(secrets.size());
        err << "\nShowing " << wrapAdd(offset, 1) << kEnDash << wrapAdd(offset, count) << " of " << total << " (page "
            << (offset / limit + 1) << '/' << (wrapAdd(total, limit - 1) / limit) << ")\n";
    } else {
        err << "\nTotal: " << total << '\n';
    }
}

void PrintSecretDetail(Writer& out, const protocol::SecretDetail& secret) {
    std::string buf = secret.Name;
    buf += '\n';
    appendCommon(buf, secret.Provider, secret.ID, secret.Tags, secret.Fields);
    out << buf;
}

void PrintBlobValues(Writer& out, const protocol::ValueMap& values, const std::vector<std::string>& keys) {
    if (!values) return;
    std::string buf;
    for (const auto& k : keys) {
        auto it = values->find(k);
        if (it == values->end()) continue;
        buf += k;
        buf += '=';
        buf += it->second;
        buf += '\n';
    }
    out << buf;
}

base::Status printJSONText(Writer& out, std::string text) {
    text += '\n';
    out.write(text);
    return out.flush();
}

void PrintError(Writer& err, const base::Error& e) { PrintError(err, e.text()); }

void PrintError(Writer& err, std::string_view text) {
    std::string line = "Error: ";
    line += text;
    line += '\n';
    err << line;
}

void PrintProtocolError(Writer& err, std::string_view code, std::string_view message) {
    std::string line = "Error [";
    line += code;
    line += "]: ";
    line += message;
    line += '\n';
    err << line;
}

}  // namespace vestrane::output
