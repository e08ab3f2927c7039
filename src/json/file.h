// The small JSON state files: two-space indentation, one trailing newline,
// written atomically with mode 0600 in a directory created with 0700.
#pragma once

#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/paths.h"
#include "json/json.h"

namespace vestrane::json {

// Writes `record` as the file at `path`, replacing any previous one
// atomically. Failures read "<dirContext>: ..." when the directory cannot be
// made and "<writeContext>: ..." when the file cannot be written. The
// encoder has no failure to report: it replaces bad UTF-8 instead of
// refusing it.
template <class R>
base::Status saveJsonFile(const std::string& path, const R& record, std::string_view dirContext,
                          std::string_view writeContext) {
    TRY_WRAP(dirContext, base::makeDirs(base::dirName(path), 0700));
    std::string text = encode(record, Style::Indented);
    text += '\n';
    TRY_WRAP(writeContext, base::writeFileAtomic(path, text, 0600, base::FileTrust::Private));
    return {};
}

}  // namespace vestrane::json
