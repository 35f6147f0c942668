// A POSIX serial port: raw 8N1 on termios, exclusive, with one monotonic deadline per operation.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "platform/rs232/rs232.h"

namespace rs232 {

namespace {

struct Rate {
    long baud;
    speed_t code;
};
constexpr Rate kRates[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

speed_t speed_code(long baud) {
    long wanted = nearest_standard_baud(baud);
    for (const auto& r : kRates)
        if (r.baud == wanted)
            return r.code;
    return B9600;
}

// What a device that has gone leaves behind on its descriptor: EIO once it is hung up (a pty whose
// master closed, a USB adapter pulled), ENXIO or ENODEV from drivers whose device was removed.
bool gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

class TtyLine : public Line {
  public:
    TtyLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            node_device_ = st.st_dev;
            node_inode_ = st.st_ino;
        }
    }
    ~TtyLine() override { ::close(fd_); }
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    int configure(long baud, int parity, int data_bits, int stop_bits) override {
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            return kNotSerial;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ISTRIP | INPCK);
        switch (data_bits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
        default:
            return kBadSettings;
        }
        if (parity == 1)
            t.c_cflag |= PARENB | PARODD;
        else if (parity == 2)
            t.c_cflag |= PARENB;
        else if (parity != 0)
            return kBadSettings;
        if (stop_bits == 2)
            t.c_cflag |= CSTOPB;
        else if (stop_bits != 1)
            return kBadSettings;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        speed_t code = speed_code(baud);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return kBadSettings;
        // tcsetattr succeeds if any part was taken: read back what the line really does.
        termios got{};
        if (tcgetattr(fd_, &got) != 0)
            return kNotSerial;
        const tcflag_t c_mask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
        if ((got.c_cflag & c_mask) != (t.c_cflag & c_mask) || (got.c_lflag & (ICANON | ECHO | ISIG)) != 0 ||
            (got.c_iflag & (ISTRIP | IXON)) != 0 || cfgetospeed(&got) != code)
            return kBadSettings;
        return kOk;
    }

    int write(const char* data, int count, Clock::time_point deadline) override {
        int done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return gone(errno) ? hang_up() : kWriteFailed;
            pollfd p{fd_, POLLOUT, 0};
            if (Clock::now() >= deadline)
                return kTimeout;
            if (::poll(&p, 1, remaining_ms(deadline)) < 0 && errno != EINTR)
                return kWriteFailed;
        }
        return kOk;
    }

    int read_byte(Clock::time_point deadline) override {
        bool hung_up = false;
        for (;;) {
            unsigned char c = 0;
            ssize_t n = ::read(fd_, &c, 1); // one byte at a time: nothing behind ETX is taken
            if (n == 1)
                return c;
            // With VMIN = VTIME = 0 a read with nothing there gives 0; a hang-up shows as EIO or POLLHUP.
            if ((n < 0 && gone(errno)) || hung_up)
                return hang_up();
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return kReadFailed;
            if (Clock::now() >= deadline)
                return kTimeout;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, remaining_ms(deadline));
            if (r < 0 && errno != EINTR)
                return kReadFailed;
            hung_up = r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0; // one more read takes what is left
        }
    }

    void flush_input() override { tcflush(fd_, TCIFLUSH); }

    bool alive() override {
        if (closed_)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false;
        // A device unplugged may leave its descriptor silent rather than hung up; its name then names
        // nothing, or the device that came back in its place.
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 && st.st_dev == node_device_ && st.st_ino == node_inode_;
    }

  private:
    int hang_up() {
        closed_ = true;
        return kLineClosed;
    }

    int fd_;
    std::string path_;
    dev_t node_device_ = 0;
    ino_t node_inode_ = 0;
    bool closed_ = false;
};

} // namespace

long nearest_standard_baud(long baud) {
    long best = kRates[0].baud;
    for (const auto& r : kRates)
        if (std::labs(r.baud - baud) < std::labs(best - baud))
            best = r.baud;
    return best;
}

std::unique_ptr<Line> open_tty(const std::string& path, int& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            error = kNoSuchPort;
            break;
        case EACCES:
        case EPERM:
            error = kNoPermission;
            break;
        case EBUSY:
            error = kPortBusy;
            break;
        case EISDIR:
            error = kNotSerial;
            break;
        default:
            error = kNoSuchPort;
            break;
        }
        return nullptr;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error = kNotSerial;
        return nullptr;
    }
    // TIOCEXCL does not stop root; the lock does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = kPortBusy;
        return nullptr;
    }
    ioctl(fd, TIOCEXCL);
    error = kOk;
    return std::make_unique<TtyLine>(fd, path);
}

} // namespace rs232
