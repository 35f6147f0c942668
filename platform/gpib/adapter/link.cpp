#include "platform/gpib/adapter/link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_port.h"
#include "platform/rs232/rs232.h"

namespace adapter {

namespace {

using rs232::remaining_ms;

class SerialLink : public Link {
  public:
    SerialLink(std::unique_ptr<rs232::Line> line, long baud) : line_(std::move(line)), baud_(baud) {}

    int write(std::string_view bytes, Clock::time_point deadline) override {
        int e = line_->write(bytes.data(), static_cast<int>(bytes.size()), deadline);
        return e == rs232::kOk ? kOk : map(e);
    }
    int read_byte(Clock::time_point deadline) override {
        int c = line_->read_byte(deadline);
        return c >= 0 ? c : map(c);
    }
    std::string discard_input() override {
        // Read rather than only flush, so the trace can show what was dropped.
        std::string dropped;
        for (int c; (c = line_->read_byte(Clock::now())) >= 0;)
            dropped += static_cast<char>(c);
        line_->flush_input();
        return dropped;
    }
    double byte_time() const override { return 10.0 / static_cast<double>(baud_); }

  private:
    static int map(int e) {
        if (e == rs232::kTimeout)
            return kTimeout;
        if (e == rs232::kLineClosed)
            return kClosed;
        return kFailed;
    }
    std::unique_ptr<rs232::Line> line_;
    long baud_;
};

class TcpLink : public Link {
  public:
    explicit TcpLink(int fd) : fd_(fd) {}
    ~TcpLink() override { ::close(fd_); }
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    int write(std::string_view bytes, Clock::time_point deadline) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return errno == EPIPE || errno == ECONNRESET ? kClosed : kFailed;
            if (Clock::now() >= deadline)
                return kTimeout;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, remaining_ms(deadline));
        }
        return kOk;
    }

    int read_byte(Clock::time_point deadline) override {
        if (pos_ < got_)
            return buf_[pos_++];
        // An empty buffer is read after a command whose answer takes the adapter a while, so the
        // wait comes first: a receive that finds nothing yet would be a system call for nothing.
        bool wait_first = true;
        for (;;) {
            if (wait_first) {
                wait_first = false;
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, remaining_ms(deadline)) < 0 && errno != EINTR)
                    return kFailed;
            }
            ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n > 0) {
                got_ = static_cast<std::size_t>(n);
                pos_ = 1;
                return buf_[0];
            }
            if (n == 0)
                return kClosed;
            if (errno == ECONNRESET)
                return kClosed;
            if (errno != EAGAIN && errno != EINTR)
                return kFailed;
            if (Clock::now() >= deadline)
                return kTimeout;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) < 0 && errno != EINTR)
                return kFailed;
        }
    }

    std::string discard_input() override {
        std::string dropped(reinterpret_cast<const char*>(buf_) + pos_, got_ - pos_);
        pos_ = got_ = 0;
        for (ssize_t n; (n = ::recv(fd_, buf_, sizeof buf_, 0)) > 0;)
            dropped.append(reinterpret_cast<const char*>(buf_), static_cast<std::size_t>(n));
        return dropped;
    }
    double byte_time() const override { return 0.0; }

  private:
    int fd_;
    unsigned char buf_[512];
    std::size_t pos_ = 0, got_ = 0;
};

constexpr auto kConnectTimeout = std::chrono::seconds(3);

std::unique_ptr<Link> open_tcp(const std::string& where, std::string& error) {
    platform::HostPort at;
    if (std::string form; !platform::parse_host_port(std::string_view(where).substr(4), at, form)) {
        error = where + ": malformed (" + form + "), expected tcp:HOST[:PORT] or tcp:[IPV6][:PORT]";
        return nullptr;
    }
    std::string port = std::to_string(at.port != 0 ? at.port : 1234);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int e = ::getaddrinfo(at.host.c_str(), port.c_str(), &hints, &found); e != 0) {
        error = where + ": host not found (" + gai_strerror(e) + ")";
        return nullptr;
    }
    std::string why = "no address";
    int fd = -1;
    auto deadline = Clock::now() + kConnectTimeout;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        int r = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (::poll(&p, 1, remaining_ms(deadline)) == 1 &&
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0) {
                r = soerr == 0 ? 0 : -1;
                errno = soerr;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (r == 0) {
            fd = s;
            break;
        }
        why = errno == ETIMEDOUT ? "no answer within 3 s" : std::strerror(errno);
        ::close(s);
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = where + ": cannot connect (" + why + ")";
        return nullptr;
    }
    int one = 1; // commands are a few bytes each: do not let Nagle hold them back
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<TcpLink>(fd);
}

} // namespace

std::unique_ptr<Link> open_link(const std::string& where, long baud, std::string& error) {
    if (where.rfind("tcp:", 0) == 0)
        return open_tcp(where, error);
    int e = rs232::kOk;
    auto line = rs232::open_tty(where, e);
    if (line)
        e = line->configure(baud, 0, 8, 1);
    if (e != rs232::kOk) {
        error = where + ": " + rs232::error_text(e);
        return nullptr;
    }
    return std::make_unique<SerialLink>(std::move(line), baud);
}

} // namespace adapter
