/*
 * Reads a file whole or saves one by replacing it, checking at each stage that a regular file is
 * what stands at the path. Reading takes two calls: look_at resolves the path, then read_regular
 * opens the resolved place and checks the opened descriptor again. Saving goes through
 * replace_regular, which runs look_at itself, writes a temporary file in the target's folder and
 * hands it to put_in_place for the rename. Nothing is shared between calls; outcomes travel in the
 * returned structs, where a refusal fills `what` and a system failure fills `error`.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/printable.h"

namespace platform {

namespace {

// The article is part of the text, so that look_at can build "a link to a folder" from it. The
// link case is for put_in_place, which may find a link where a regular file stood before.
std::string kind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a link";
    return "no regular file";
}

RegularFile refused(std::string what) {
    RegularFile f;
    f.state = RegularFile::State::refused;
    f.what = std::move(what);
    return f;
}

// The link's own text, not resolved, so a dangling link can still be named in a message; empty
// when it can't be read.
std::string link_target(const std::string& path) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Returns 0 or an errno. write may take only part of the bytes, so the loop drops what was taken
// and goes on with the rest; a write that takes nothing becomes EIO, which keeps the loop from
// spinning.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Never leaves `error` at 0, since with `ok` false and `what` empty the caller would have no
// reason to show.
Replaced failed(int error) {
    Replaced r;
    r.error = error != 0 ? error : EIO;
    return r;
}

// The new file goes into the place; `old_there` says whether a regular file stood in it.
Replaced put_in_place(const std::string& fresh, const std::string& place, bool old_there) {
    Replaced r;
    if (old_there) {
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out {};
            // After the exchange the name `fresh` holds what stood in the place, so this looks at
            // the old entry, not at the new file.
            if (::lstat(fresh.c_str(), &out) == 0 && !S_ISREG(out.st_mode)) {
                // Put there since it was looked at: it goes back, and ours goes.
                ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE);
                ::unlink(fresh.c_str());
                r.what = kind(out.st_mode);
                return r;
            }
            ::unlink(fresh.c_str());
            r.ok = true;
            return r;
        }
        // These three mean that the exchange isn't supported here; any other error is final.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            int e = errno;
            ::unlink(fresh.c_str());
            return failed(e);
        }
        // A file system without the exchange: looked at again right before the rename.
        struct stat now {};
        if (::lstat(place.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
            ::unlink(fresh.c_str());
            r.what = kind(now.st_mode);
            return r;
        }
        if (::rename(fresh.c_str(), place.c_str()) != 0) {
            int e = errno;
            ::unlink(fresh.c_str());
            return failed(e);
        }
        r.ok = true;
        return r;
    }
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0) {
        r.ok = true;
        return r;
    }
    // Kept now, because the calls below may overwrite errno.
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // Without the flag: a hard link is made only where nothing is.
        if (::link(fresh.c_str(), place.c_str()) == 0) {
            ::unlink(fresh.c_str());
            r.ok = true;
            return r;
        }
        e = errno;
    }
    ::unlink(fresh.c_str());
    if (e == EEXIST) {
        struct stat now {};
        if (::lstat(place.c_str(), &now) != 0 || S_ISREG(now.st_mode))
            return failed(EAGAIN); // a file came meanwhile: looked at again
        r.what = kind(now.st_mode);
        return r;
    }
    return failed(e);
}

} // namespace

RegularFile look_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        RegularFile f;
        f.path = path;
        // The state stays `absent`, with `path` filled in so that replace_once can create the file
        // there.
        if (errno == ENOENT)
            return f;
        f.state = RegularFile::State::unusable;
        f.error = errno;
        return f;
    }
    if (S_ISREG(st.st_mode)) {
        RegularFile f;
        f.state = RegularFile::State::regular;
        f.path = path;
        return f;
    }
    if (!S_ISLNK(st.st_mode))
        return refused(kind(st.st_mode));
    char end[PATH_MAX];
    struct stat at_end {};
    if (::realpath(path.c_str(), end) == nullptr || ::lstat(end, &at_end) != 0)
        return refused("a link that leads nowhere (" + printable(link_target(path)) + ")");
    if (!S_ISREG(at_end.st_mode))
        return refused("a link to " + kind(at_end.st_mode) + " (" + printable(end) + ")");
    RegularFile f;
    f.state = RegularFile::State::regular;
    f.path = end;
    return f;
}

int read_regular(RegularFile& file, std::string& bytes, std::size_t most) {
    bytes.clear();
    // O_NONBLOCK matters if a FIFO has come into the place since look_at: a plain open would wait
    // for a writer before fstat could refuse it.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP) { // a link put in its place
            file = refused("a link");
            return ENOTSUP;
        }
        return e;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        file = refused(kind(st.st_mode));
        return ENOTSUP;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        // Checked before appending, so `bytes` never grows past `most`. With `most` 10000, reads
        // of 8192 and 1808 bytes pass, and one byte more gives EFBIG.
        if (bytes.size() + static_cast<std::size_t>(n) > most) {
            ::close(fd);
            bytes.clear();
            return EFBIG;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// One attempt; EAGAIN means the place changed meanwhile and the whole sequence should run again.
// For a link, file.path is the link's end, so the link itself stays and its target is replaced.
static Replaced replace_once(const std::string& path, std::string_view bytes) {
    RegularFile file = look_at(path);
    if (file.state == RegularFile::State::refused) {
        Replaced r;
        r.what = file.what;
        return r;
    }
    if (file.state == RegularFile::State::unusable)
        return failed(file.error);
    const bool old_there = file.state == RegularFile::State::regular;
    struct stat old {};
    if (old_there && ::lstat(file.path.c_str(), &old) != 0)
        return failed(errno);
    std::string::size_type slash = file.path.rfind('/');
    // The temporary file must be in the target's folder, as a rename can't cross file systems.
    // "a/b.ini" gives "a/.b.ini.XXXXXX", "b.ini" gives "./.b.ini.XXXXXX", and "/b.ini" has an
    // empty folder and gives "/.b.ini.XXXXXX".
    std::string folder = slash == std::string::npos ? "." : file.path.substr(0, slash);
    std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    std::string fresh = folder + "/." + name + ".XXXXXX";
    int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    int e = write_all(fd, bytes);
    // mkostemp creates the file with mode 0600; a file that replaces nothing keeps that.
    if (e == 0 && old_there && ::fchmod(fd, old.st_mode & 07777) != 0)
        e = errno;
    // The contents must be on disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    if (e == 0 && ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e != 0) {
        ::unlink(fresh.c_str());
        return failed(e);
    }
    return put_in_place(fresh, file.path, old_there);
}

Replaced replace_regular(const std::string& path, std::string_view bytes) {
    Replaced r;
    // A fresh look each time, at most three, so a place that keeps changing ends in EAGAIN instead
    // of an endless loop.
    for (int attempt = 0; attempt < 3; attempt++) {
        r = replace_once(path, bytes);
        if (r.error != EAGAIN)
            break;
    }
    return r;
}

} // namespace platform
