#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/hex.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/random.h"

namespace vestrane::base {

namespace {

std::string named(std::string_view call, std::string_view path) {
    std::string s(call);
    s += ' ';
    s.append(path);
    return s;
}

// Follows `path` through symbolic links to the name that rename(2) must
// replace. A dangling link resolves to the missing file it names, which the
// write then creates.
Result<std::string> finalTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return Error::fromErrno(named("lstat", path), errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return Error::fromErrno(named("readlink", path), errno);
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return Error::fromErrno(named("readlink", path), ENOENT);
        path = target.front() == '/' ? cleanPath(target) : joinPath({dirName(path), target});
    }
    return Error::fromErrno(named("open", path), ELOOP);
}

std::string randomSuffix() {
    unsigned char bytes[6] = {};
    if (!fillRandom(bytes, sizeof bytes).ok()) {
        // Uniqueness only has to hold against other writers of this directory;
        // O_EXCL catches the rest.
        static unsigned counter = 0;
        const unsigned v = static_cast<unsigned>(::getpid()) * 7919u + counter++;
        std::memcpy(bytes, &v, sizeof v);
    }
    return hexEncode(bytes, sizeof bytes);
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno(named("open", path), errno);
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno(named("read", path), errno);
        }
        if (r == 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

Status makeDirs(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Error::fromErrno(named("mkdir", path), ENOTDIR);
    }
    const std::string clean = cleanPath(path);
    const std::string parent = dirName(clean);
    if (parent != clean && parent != "." && parent != "/") {
        if (auto s = makeDirs(parent, mode); !s.ok()) return s;
    }
    if (::mkdir(clean.c_str(), mode) != 0) {
        const int err = errno;
        // Someone else may have made it in the meantime; that is as good.
        if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Error::fromErrno(named("mkdir", clean), err);
    }
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode) {
    const std::string target = TRY(finalTarget(path));

    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        exists = true;
    } else if (errno != ENOENT) {
        return Error::fromErrno(named("stat", target), errno);
    }

    const std::string dir = dirName(target);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string tmp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        tmp = joinPath({dir, "." + base + ".tmp-" + randomSuffix()});
        // A new file is created with its final bits so that the umask applies
        // as it would for a plain create; a replacement starts owner-only and
        // gets the old bits just before it takes the old file's place.
        const mode_t createMode = exists ? 0600 : newFileMode;
        fd = Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
        if (!fd.valid() && errno != EEXIST) return Error::fromErrno(named("open", tmp), errno);
    }
    if (!fd.valid()) return Error::fromErrno(named("open", tmp), EEXIST);

    auto fail = [&](Error err) -> Status {
        fd.reset();
        ::unlink(tmp.c_str());
        return err;
    };

    if (auto s = writeAll(fd.get(), data.data(), data.size(), named("write", tmp)); !s.ok()) {
        return fail(std::move(s).error());
    }
    if (exists) {
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(Error::fromErrno(named("chmod", tmp), errno));
        // Keeping the owner matters when root rewrites a user's file; an
        // ordinary user cannot give files away, and then it stays theirs.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            return fail(Error::fromErrno(named("chown", tmp), errno));
        }
    }
    if (::fsync(fd.get()) != 0) return fail(Error::fromErrno(named("sync", tmp), errno));
    if (::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Error::fromErrno(named("close", tmp), err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Error::fromErrno("rename " + tmp + " " + target, err);
    }
    // The rename is durable only once the directory entry is on disk; the
    // data is already safe, so a failure here is not worth failing the save.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) ::fsync(dirFd.get());
    return {};
}

}  // namespace vestrane::base
