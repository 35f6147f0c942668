#include "platform/ui/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ui {

std::optional<QByteArray> read_bounded_file(const std::string& path, long max_bytes, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a folder, not a panel file" : "is no regular file";
        return std::nullopt;
    }
    if (st.st_size > max_bytes) {
        why = "is larger than " + std::to_string(max_bytes / 1024) + " KiB";
        return std::nullopt;
    }
    QByteArray data;
    data.resize(max_bytes + 1);
    qsizetype got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, static_cast<std::size_t>(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > max_bytes) { // it grew while being read
        why = "is larger than " + std::to_string(max_bytes / 1024) + " KiB";
        return std::nullopt;
    }
    data.resize(got);
    return data;
}

} // namespace ui
