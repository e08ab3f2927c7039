/*
 * Prints secret listings, a secret's detail, requested values and errors as text, passing every
 * piece that comes from a secret or the app through writeField. printEntry and printCommon are
 * templates, so protocol records and the views of list_printer.h print through the same code.
 * Listings go to out and their paging footer to err.
 */
#include "output/formatter.h"

#include "output/safe_text.h"
#include "output/list_printer.h"

namespace vestrane::output {

namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::string_view kNoValue = "\u2014";
constexpr std::string_view kEnDash = "\u2013";

// Picks what a field shows. If the field has a value, that value is shown. Otherwise, with no blob
// either, kNoValue is shown. With a blob, its preview is shown, or kMask when it has none.
template <class Field>
std::string_view displayValue(const Field& f) {
    if (!f.Value.empty()) return f.Value;
    if (f.BlobID.empty()) return kNoValue;
    if (!f.Preview.empty()) return f.Preview;
    return kMask;
}

// Arithmetic on the protocol's integers wraps instead of overflowing.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
    // Adding as uint64 and converting back wraps in two's complement, so INT64_MAX + 1 gives
    // INT64_MIN, where signed addition would be undefined.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Records and views of them (list_printer.h) print alike.
template <class Tags, class Fields>
void printCommon(Writer& out, std::string_view provider, std::string_view id, const Tags& tags, const Fields& fields) {
    out << "    Provider: ";
    writeField(out, provider);
    out << "\n    ID:       ";
    writeField(out, id);
    out << '\n';
    // tags and fields are tested before use and may be absent. An absent or empty tag list prints
    // no Tags line.
    if (tags && !tags->empty()) {
        out << "    Tags:     ";
        for (std::size_t i = 0; i < tags->size(); ++i) {
            if (i) out << ", ";
            writeField(out, (*tags)[i]);
        }
        out << '\n';
    }
    if (fields) {
        for (const auto& f : *fields) {
            out << "    ";
            writeField(out, f.Label);
            out << ": ";
            writeField(out, displayValue(f));
            out << '\n';
        }
    }
}

template <class Secret>
void printEntry(Writer& out, const Secret& s, std::int64_t offset, std::size_t index) {
    if (index) out << '\n';
    // Numbering continues across pages from offset + 1, so offset 50 with index 0 prints [51].
    // Every entry after the first is preceded by a blank line.
    out << '[' << wrapAdd(offset, static_cast<std::int64_t>(index) + 1) << "] ";
    writeField(out, s.Name);
    out << '\n';
    printCommon(out, s.Provider, s.ID, s.Tags, s.Fields);
}

}  // namespace

void PrintSecretList(Writer& out, Writer& err, const std::vector<protocol::SecretSummary>& secrets,
                     std::int64_t total, std::int64_t offset, std::int64_t limit) {
    // An empty page prints only this message on out, with no footer on err.
    if (secrets.empty()) {
        out << "No secrets found.\n";
        return;
    }
    for (std::size_t i = 0; i < secrets.size(); ++i) printEntry(out, secrets[i], offset, i);
    PrintListFooter(err, secrets.size(), total, offset, limit);
}

void PrintSecretEntry(Writer& out, const SecretSummaryView& secret, std::int64_t offset, std::size_t index) {
    printEntry(out, secret, offset, index);
}

void PrintListFooter(Writer& err, std::size_t count, std::int64_t total, std::int64_t offset, std::int64_t limit) {
    // Composed first and written whole: the line-buffered writer would hand
    // the blank line and the footer to the system separately.
    Writer footer;
    // For example, total 120, limit 50, offset 50 and count 50 print "Showing" with 51 and 100
    // joined by kEnDash, then "of 120 (page 2/3)". The page count rounds up: (120 + 49) / 50 = 3.
    // A limit of 0 or below, or one that covers the total, prints only the Total line.
    if (limit > 0 && limit < total) {
        const auto shown = static_cast<std::int64_t>(count);
        footer << "\nShowing " << wrapAdd(offset, 1) << kEnDash << wrapAdd(offset, shown) << " of " << total
               << " (page " << (offset / limit + 1) << '/' << (wrapAdd(total, limit - 1) / limit) << ")\n";
    } else {
        footer << "\nTotal: " << total << '\n';
    }
    err << footer.text();
}

void PrintSecretDetail(Writer& out, const protocol::SecretDetail& secret) {
    writeField(out, secret.Name);
    out << '\n';
    printCommon(out, secret.Provider, secret.ID, secret.Tags, secret.Fields);
}

void PrintBlobValues(Writer& out, const protocol::ValueMap& values, const std::vector<std::string>& keys) {
    // An empty values map prints nothing.
    if (!values) return;
    for (const auto& k : keys) {
        auto it = values->find(k);
        // Requested keys that values lacks are skipped without any message.
        if (it == values->end()) continue;
        writeField(out, k);
        out << '=';
        // Values may span lines; only what could drive a terminal is escaped.
        writeField(out, it->second, Lines::Keep);
        out << '\n';
    }
}

void PrintError(Writer& err, const base::Error& e) { PrintError(err, e.text()); }

void PrintError(Writer& err, std::string_view text) {
    err << "Error: ";
    writeField(err, text);
    err << '\n';
}

void PrintProtocolError(Writer& err, std::string_view code, std::string_view message) {
    err << "Error [";
    writeField(err, code);
    err << "]: ";
    writeField(err, message);
    err << '\n';
}

}  // namespace vestrane::output
