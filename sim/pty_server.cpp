#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

PtyServer::PtyServer(X328Face& face) : PtyServer(std::vector<X328Face*>{&face}) {}

PtyServer::PtyServer(std::vector<X328Face*> faces) : faces_(std::move(faces)) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        error_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        error_ = std::string("no pseudo-terminal name: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    slave_path_ = name;
    slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keep_ >= 0) {
        termios t{};
        tcgetattr(slave_keep_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_keep_, TCSANOW, &t);
    }
    master_ = fd;
}

PtyServer::~PtyServer() {
    stop();
    if (slave_keep_ >= 0)
        ::close(slave_keep_);
    if (master_ >= 0)
        ::close(master_);
}

void PtyServer::start() {
    if (!ok() || running_)
        return;
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

void PtyServer::stop() {
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

std::string PtyServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

void PtyServer::clear_received() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void PtyServer::serve() {
    while (running_) {
        pollfd p{master_, POLLIN, 0};
        int r = ::poll(&p, 1, 20);
        if (r <= 0 || !(p.revents & POLLIN))
            continue;
        unsigned char buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        std::string answer;
        {
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                received_ += static_cast<char>(buf[i]);
                for (X328Face* face : faces_)
                    answer += face->feed(buf[i]);
            }
        }
        for (std::size_t done = 0; done < answer.size();) {
            ssize_t w = ::write(master_, answer.data() + done, answer.size() - done);
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
        sent_ += answer.size();
    }
}

} // namespace sim
