// One output stream of a program we run, read through the output mask: the
// masked child of run --mask passes what comes on to our output, capture
// keeps it. Both read it the same way, and what the program wrote is wiped
// once its masked text has been handed on.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/wipe.h"
#include "refs/mask.h"

namespace vestrane::exec {

struct OutputStream {
    // The most read at once.
    static constexpr std::size_t kChunk = 256 * 1024;

    base::Fd from;  // our end of the program's pipe or terminal; closed once done
    refs::OutputMask mask;
    std::vector<std::string_view> pieces = {};  // of the masked text, into `in` and the mask

    // Reads once into `in` and hands the masked text to `give` as pieces,
    // without a copy; `give` may close `from` (where the text goes is gone).
    // False at the end of the stream, or when nothing is there without
    // waiting (the descriptor is non-blocking then).
    template <class Give>
    bool readSome(std::string& in, Give&& give) {
        if (!from.valid()) return false;
        in.resize(kChunk);
        const ssize_t n = ::read(from.get(), in.data(), in.size());
        if (n < 0 && errno == EINTR) return true;
        if (n < 0 && errno == EAGAIN) return false;
        if (n <= 0) {  // the end, or EIO: every writer of a terminal has gone
            close(give);
            return false;
        }
        mask.write(std::string_view(in.data(), static_cast<std::size_t>(n)), pieces);
        hand(give);
        base::wipe(in.data(), static_cast<std::size_t>(n));
        return from.valid();
    }
    // The end of the stream: the tail the mask held goes out too.
    template <class Give>
    void close(Give&& give) {
        if (!from.valid()) return;
        mask.finish(pieces);
        hand(give);
        from.reset();
    }
    // What is left in the pipe once the program has ended, without waiting
    // for writers it left behind; then the end.
    template <class Give>
    void drain(std::string& in, Give&& give) {
        if (!from.valid()) return;
        ::fcntl(from.get(), F_SETFL, ::fcntl(from.get(), F_GETFL) | O_NONBLOCK);
        while (readSome(in, give)) {
        }
        close(give);
    }

private:
    template <class Give>
    void hand(Give& give) {
        if (!pieces.empty()) give(std::span<const std::string_view>(pieces));
        pieces.clear();
    }
};

}  // namespace vestrane::exec
