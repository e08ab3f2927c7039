/*
 * Implements fields, which lists one secret's fields, each with a reference that can be used
 * elsewhere, whether its value is sensitive, and its label. The secret word is read strictly and
 * turned into a refs::Reference by secretNamed. The secret is then looked up through lookUpSecret
 * with a Fields purpose, filling a SecretDetail. Each field becomes a FieldRow, which show prints
 * either as aligned text or as JSON built from jsonFields.
 */
#include <algorithm>

#include "cmd/args.h"
#include "cmd/cmd.h"
#include "cmd/references.h"
#include "cmd/runtime.h"
#include "output/formatter.h"
#include "output/safe_text.h"

namespace vestrane::cmd {

namespace {

constexpr std::string_view kFieldsHelp =
    "Usage: vestrane fields <secret> [flags]\n"
    "\n"
    "List the fields of a secret, one line each: the reference that names the\n"
    "field, whether its value is sensitive or plain, and its label:\n"
    "\n"
    "  vestrane://Production%20DB/password  sensitive  Password\n"
    "\n"
    "Only the secret's metadata is asked for (step 1 of get), never a value.\n"
    "<secret> is the secret's name, id: followed by its ID, or vestrane://SECRET\n"
    "written as in a reference. The references are written as a reference must\n"
    "be, every byte but letters, digits, - . _ ~ and printable non-ASCII characters\n"
    "percent-encoded, so each can be used as it stands: in a shell, an env file or\n"
    "a template. With --json: an array of objects with \"reference\", \"key\",\n"
    "\"label\" and \"sensitive\".\n"
    "\n"
    "Flags:\n"
    "  --reason <text>    Reason shown in the approval prompt\n"
    "  --                 End of flags: the next word is the secret\n"
    "\n"
    "Examples:\n"
    "  vestrane fields \"Production DB\"\n"
    "  vestrane --json fields id:550e8400-e29b-41d4-a716-446655440000\n";

void printFieldsHelp() { output::Stderr() << kFieldsHelp; }

// One field as --json shows it.
struct FieldRow {
    std::string Reference;
    std::string Key;
    std::string Label;
    bool Sensitive = false;
    // Pairs each JSON key with the member it is read from, so --json output uses these four keys.
    static constexpr auto jsonFields() {
        using protocol::field;
        return std::make_tuple(field("reference", &FieldRow::Reference), field("key", &FieldRow::Key),
                               field("label", &FieldRow::Label), field("sensitive", &FieldRow::Sensitive));
    }
};

// The secret as the command line names it: a name is taken as it stands, as
// get takes it; "id:" names an ID; a reference is read as one.
base::Result<refs::Reference> secretNamed(const std::string& word) {
    // A word that looks like a reference goes to the reference parser whole. Otherwise `text`
    // keeps the word as typed. For example, "id:abc" becomes byID with secret "abc", "id:" alone
    // is refused, and an empty word is refused as an empty name.
    if (refs::startsLikeReference(word)) return refs::parseSecretReference(word);
    refs::Reference r;
    r.text = word;
    if (word.starts_with("id:")) {
        r.byID = true;
        r.secret = word.substr(3);
        if (r.secret.empty()) return base::Error("empty secret ID after \"id:\"");
    } else {
        r.secret = word;
        if (r.secret.empty()) return base::Error("empty secret name");
    }
    return r;
}

void printRows(const std::vector<FieldRow>& rows) {
    std::size_t width = 0;
    // Each reference is padded to the longest one plus two spaces. For example, with references of
    // 10 and 6 bytes, the padding is 2 and 6 spaces.
    for (const auto& r : rows) width = std::max(width, r.Reference.size());
    output::Writer& out = output::Stdout();
    for (const auto& r : rows) {
        out << output::field(r.Reference) << std::string(width - r.Reference.size() + 2, ' ');
        // With no label, nothing follows the kind word. "sensitive  " and "plain      " are both
        // 11 characters, so labels line up.
        if (r.Label.empty()) {
            out << (r.Sensitive ? "sensitive" : "plain") << '\n';
            continue;
        }
        out << (r.Sensitive ? "sensitive  " : "plain      ") << output::field(r.Label) << '\n';
    }
}

}  // namespace

ExitCode runFields(const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        printFieldsHelp();
        return ExitCode::Success;
    }
    refs::Purpose purpose;
    purpose.kind = refs::Purpose::Kind::Fields;
    std::vector<std::string> words;
    const ValueFlag flags[] = {{"--reason", &purpose.reason}};
    // Because `words` is passed, "--" ends the flags, and a secret whose name starts with "-" can
    // be given after it.
    if (!parseOwnFlags(args, flags, {}, &words)) return ExitCode::Failure;
    if (words.empty()) {
        printFieldsHelp();
        return ExitCode::Failure;
    }
    if (words.size() > 1) return usageError("fields takes one secret, got " + std::to_string(words.size()));
    auto secret = secretNamed(words.front());
    if (!secret) return usageError(secret.error().text());

    protocol::SecretDetail detail;
    const ExitCode code =
        withClient([&](protocol::SecretClient& client) { return lookUpSecret(client, *secret, purpose, detail); });
    if (code != ExitCode::Success) return code;
    std::vector<FieldRow> rows;
    // A detail without Fields yields no rows.
    if (detail.Fields) {
        for (const auto& f : *detail.Fields) {
            // A field counts as sensitive exactly when it carries a non-empty BlobID. Its
            // reference is built from the parsed secret and the field's key.
            rows.push_back({refs::formatReference(*secret, f.Key), f.Key, f.Label, !f.BlobID.empty()});
        }
    }
    return show(rows, [&] { printRows(rows); });
}

}  // namespace vestrane::cmd
