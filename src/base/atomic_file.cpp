#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/hex.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/signals.h"

namespace vestrane::base {

namespace {

std::string named(std::string_view call, std::string_view path) {
    std::string s(call);
    s += ' ';
    s.append(path);
    return s;
}

// Open descriptor N of a process, when `link` is its name in /proc/<pid>/fd
// (which /dev/fd, /dev/stdout and /proc/self/fd lead to).
std::optional<int> descriptorNumber(const std::string& link) {
    char* dir = ::realpath(dirName(link).c_str(), nullptr);
    if (!dir) return std::nullopt;
    const std::string_view d(dir);
    const bool inFdDir = d.starts_with("/proc/") && d.ends_with("/fd");
    std::free(dir);
    if (!inFdDir) return std::nullopt;
    const std::string name = baseName(link);
    int n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::string descriptorName(int fd) {
    switch (fd) {
        case 0:
            return "standard input";
        case 1:
            return "standard output";
        case 2:
            return "standard error";
        default:
            return "file descriptor " + std::to_string(fd);
    }
}

// A link another user may have planted: not ours nor root's, in a directory
// that others can write to. The rule is the kernel's for protected symlinks,
// applied to every directory, sticky or not.
inline constexpr ErrCode kForeignLink{"foreign_link"};

// Follows `path` through symbolic links to the name that rename(2) must
// replace. A dangling link resolves to the missing file it names, which the
// write then creates. For an output file (FileTrust::Output) each link and
// the name it ends at are checked on the way.
Result<std::string> finalTarget(std::string path, FileTrust trust = FileTrust::Any) {
    const bool output = trust == FileTrust::Output;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return Error::fromErrno(named("lstat", path), errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (output && !S_ISREG(st.st_mode)) return Error(path + " is not a regular file", kUnsafeTarget);
            return path;
        }
        if (output) {
            if (auto fd = descriptorNumber(path)) {
                return Error(descriptorName(*fd) + " is not a file", kUnsafeTarget);
            }
            struct stat dir {};
            if (st.st_uid != effectiveUid() && st.st_uid != 0 &&
                (::stat(dirName(path).c_str(), &dir) != 0 || (dir.st_mode & S_IWOTH))) {
                return Error("not following the symbolic link " + path +
                                 ": it belongs to another user and sits in a directory that others can write to",
                             kUnsafeTarget)
                    .withCode(kForeignLink);
            }
        }
        auto link = readLink(path);
        if (!link) return Error::fromErrno(named("readlink", path), errno);
        const std::string target = std::move(*link);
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

// Why a state file, or the directory that holds it, cannot be trusted: not
// ours (nor root's), writable by others, or not what it should be.
Status checkPrivate(const struct stat& st, const std::string& path, bool isDir) {
    if (isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return Error(path + (isDir ? " is not a directory" : " is not a regular file"));
    }
    if (st.st_uid != effectiveUid() && st.st_uid != 0) return Error(path + " is owned by another user");
    if (st.st_mode & S_IWOTH) return Error(path + " is writable by others");
    if (st.st_mode & S_IWGRP) return Error(path + " is writable by its group");
    if (!isDir && static_cast<std::uint64_t>(st.st_size) > kMaxStateFileSize) {
        return Error(path + " is larger than 64 KiB");
    }
    return {};
}

// Opens directory `dir` as a place to open files in (searching it needs no
// read permission) and, for a state file, checks it on the descriptor.
// Failing to open it is reported as failing to open `file` in it.
Result<Fd> openDir(const std::string& dir, FileTrust trust, const std::string& file) {
    Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno(named("open", file), errno);
    if (trust == FileTrust::Private) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return Error::fromErrno(named("stat", dir), errno);
        TRY(checkPrivate(st, dir, true));
    }
    return fd;
}

// Temporary files of ours that a crash left beside `base`: same prefix,
// regular, owned by us, and not touched for a minute (a save in progress
// takes milliseconds). Best effort: what cannot be removed stays.
void removeStaleTemporaries(int dirFd, const std::string& base) {
    const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    const std::string prefix = "." + base + ".tmp-";
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != effectiveUid() || now - st.st_mtime < 60) continue;
        ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(d);
}

// Gives `from` the name `to` in `dirFd` unless `to` exists (kExist then).
// File systems without RENAME_NOREPLACE get a hard link, which refuses an
// existing name just as atomically, and the temporary name is dropped.
Status renameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    int rc = ::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0);
        if (rc == 0) ::unlinkat(dirFd, from.c_str(), 0);
    }
    if (rc == 0) return {};
    const int err = errno;
    Error e = Error::fromErrno("", err);
    if (err == EEXIST) e.withCode(kExist);
    return e;
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno(named("open", path), errno);
    return readAll(fd.get(), named("read", path), limit);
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

Result<std::string> readStateFile(const std::string& path) {
    Fd dirFd = TRY(openDir(dirName(path), FileTrust::Private, path));
    const std::string base = baseName(path);
    // A name that is a symbolic link fails the first open: then it is
    // followed, and the directory it leads to is checked below.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::openat(dirFd.get(), base.c_str(), kFlags | O_NOFOLLOW));
    const bool throughLink = !fd.valid() && errno == ELOOP;
    if (throughLink) fd = Fd(::openat(dirFd.get(), base.c_str(), kFlags));
    if (!fd.valid()) return Error::fromErrno(named("open", path), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::fromErrno(named("stat", path), errno);
    // A directory reads as it always did; any other special file is refused
    // before a read could block or never end.
    if (S_ISDIR(st.st_mode)) return Error::fromErrno(named("read", path), EISDIR);
    TRY(checkPrivate(st, path, false));
    // Through a symbolic link the file lives in another directory, which must
    // be as private as ours.
    if (throughLink) {
        if (auto real = readLink("/proc/self/fd/" + std::to_string(fd.get()))) TRY(openDir(dirName(*real), FileTrust::Private, *real));
    }
    auto text = readAll(fd.get(), named("read", path), kMaxStateFileSize, static_cast<std::size_t>(st.st_size));
    if (!text && text.error().is(kTooLarge)) return Error(path + " is larger than 64 KiB");
    return text;
}

namespace {

Error existsError(const std::string& path) { return Error::fromErrno(named("create", path), EEXIST).withCode(kExist); }

// The name an output file's write replaces, or why it may not be written:
// the checks of FileTrust::Output, made once for the check and the write.
Result<std::string> outputTarget(const std::string& path, Existing existing) {
    auto target = finalTarget(path, FileTrust::Output);
    if (existing != Existing::Refuse) return target;
    // Refusing looks at the name itself, so that a link (even a dangling
    // one) is never written through. A name that no write could ever
    // replace says so rather than that it exists.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return target;
    if (!target && !target.error().is(kForeignLink)) return target;
    return existsError(path);
}

}  // namespace

Status checkOutputTarget(const std::string& path, Existing existing) {
    auto target = outputTarget(path, existing);
    if (!target) return std::move(target).error();
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode, FileTrust trust,
                       Existing existing) {
    const bool refuse = existing == Existing::Refuse;
    // The rename below closes the race with a file that appears meanwhile.
    if (trust != FileTrust::Output) {
        if (struct stat st {}; refuse && ::lstat(path.c_str(), &st) == 0) return existsError(path);
    }
    if (trust == FileTrust::Private) TRY(openDir(dirName(path), trust, path));
    const std::string target =
        TRY(trust == FileTrust::Output ? outputTarget(path, existing) : finalTarget(path, trust));
    const std::string dir = dirName(target);
    const std::string base = baseName(target);
    Fd dirFd = TRY(openDir(dir, trust, target));

    struct stat old {};
    bool exists = false;
    {
        Fd cur(::openat(dirFd.get(), base.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (cur.valid()) {
            if (::fstat(cur.get(), &old) != 0) return Error::fromErrno(named("stat", target), errno);
            exists = true;
            if (refuse) return existsError(path);
            if (trust == FileTrust::Output && !S_ISREG(old.st_mode)) {
                return Error(target + " is not a regular file", kUnsafeTarget);
            }
            if (trust == FileTrust::Private) TRY(checkPrivate(old, target, false));
        } else if (errno != ENOENT) {
            return Error::fromErrno(named("open", target), errno);
        }
    }

    // What a signal would leave behind is a file that may begin with a secret.
    const TerminatingSignalsBlocked blocked;
    removeStaleTemporaries(dirFd.get(), base);
    std::string tmpName;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        tmpName = "." + base + ".tmp-" + randomSuffix();
        // A new file is created with its final bits so that the umask applies
        // as it would for a plain create; a replacement starts owner-only and
        // gets the old bits just before it takes the old file's place.
        const bool keepMode = exists && existing == Existing::KeepMode;
        const mode_t createMode = keepMode ? 0600 : newFileMode;
        fd = Fd(::openat(dirFd.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         createMode));
        if (!fd.valid() && errno != EEXIST) return Error::fromErrno(named("open", joinPath({dir, tmpName})), errno);
    }
    const std::string tmp = joinPath({dir, tmpName});
    if (!fd.valid()) return Error::fromErrno(named("open", tmp), EEXIST);

    auto fail = [&](Error err) -> Status {
        fd.reset();
        ::unlinkat(dirFd.get(), tmpName.c_str(), 0);
        return err;
    };

    if (auto s = writeAll(fd.get(), data.data(), data.size(), named("write", tmp)); !s.ok()) {
        return fail(std::move(s).error());
    }
    if (exists && existing == Existing::KeepMode) {
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(Error::fromErrno(named("chmod", tmp), errno));
        // Keeping the owner matters when root rewrites a user's file; an
        // ordinary user cannot give files away, and then it stays theirs.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            return fail(Error::fromErrno(named("chown", tmp), errno));
        }
    }
    if (::fsync(fd.get()) != 0) return fail(Error::fromErrno(named("sync", tmp), errno));
    if (::close(fd.release()) != 0) return fail(Error::fromErrno(named("close", tmp), errno));
    if (refuse) {
        if (auto s = renameNoReplace(dirFd.get(), tmpName, base); !s.ok()) {
            if (s.error().is(kExist)) return fail(existsError(path));
            return fail(std::move(s).error().wrap("rename " + tmp + " " + target));
        }
    } else if (::renameat(dirFd.get(), tmpName.c_str(), dirFd.get(), base.c_str()) != 0) {
        return fail(Error::fromErrno("rename " + tmp + " " + target, errno));
    }
    // The rename is durable only once the directory entry is on disk; the
    // data is already safe, so a failure here is not worth failing the save.
    Fd sync(::openat(dirFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync.valid()) ::fsync(sync.get());
    return {};
}

}  // namespace vestrane::base
