// What read, run and inject share: resolving secret references over the
// run's client with the wait shown on a terminal and failures mapped as get
// maps them, and where a value goes (standard output or a private file).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/wipe.h"
#include "cmd/cmd.h"
#include "protocol/secret_client.h"
#include "refs/reference.h"
#include "refs/resolve.h"

namespace vestrane::cmd {

// Prints "Error: <text>" for a command line that cannot be used: exit 4.
ExitCode usageError(std::string_view text);

// Resolves `refs` over `client` into `values`. While a request waits for
// the user, standard error shows it when it is a terminal. A failed exchange
// and an error record are printed and mapped as for get; a field or secret
// that is not there gives 2. With `sensitive`, says per value whether the
// app holds it back as sensitive. Secrets in `known` are not looked up again.
ExitCode resolveReferences(protocol::SecretClient& client, std::span<const refs::Reference> refs,
                           const refs::Purpose& purpose, std::vector<base::SecretString>& values,
                           std::vector<bool>* sensitive = nullptr, std::span<const refs::KnownSecret> known = {});

// Step 1 alone for `secret` (a reference without a field) into `detail`,
// shown and mapped as resolveReferences does.
ExitCode lookUpSecret(protocol::SecretClient& client, const refs::Reference& secret, const refs::Purpose& purpose,
                      protocol::SecretDetail& detail);

// The largest inputs read: a larger one is refused, naming it, before the
// app is asked for anything (and before /dev/zero could fill the memory).
inline constexpr std::size_t kMaxTemplateSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxEnvFileSize = 1024 * 1024;

// The whole of `path`, or of standard input when `path` is empty, at most
// `limit` bytes. Errors name the file ("read app.tmpl: ...", "app.tmpl is
// larger than 16 MiB").
base::Result<std::string> readInput(const std::string& path, std::size_t limit);

// For -o FILE: false, after printing why, when `path` exists and `force` is
// not given. Checked before the app is asked for anything.
bool outputFileAllowed(const std::string& path, bool force);

// Writes `data` to `path` with mode 0600 (less the umask) atomically; an
// existing file is replaced only with `force`, also when it appeared since
// outputFileAllowed.
ExitCode writeOutputFile(const std::string& path, std::string_view data, bool force);

// Writes `data` to standard output: byte for byte into a pipe or a file; on
// a terminal with its controlling characters made visible (line breaks and
// tabs kept) and, with `newline`, a line break after it.
ExitCode writeStdout(std::string_view data, bool newline);

}  // namespace vestrane::cmd
