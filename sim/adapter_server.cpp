/*
 * Carries bytes between a descriptor and an AdapterFace, which makes up the replies. The
 * constructor opens the pty or the listening socket and leaves the reason in error_ if that fails;
 * start() then runs serve() on a thread, which polls, reads and passes each chunk to answer(). The
 * caller can reach the face too, so this class calls it only under mutex_. client_ has no lock of
 * its own: it belongs to the serving thread until stop() has joined it.
 */
#include "sim/adapter_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/pty_server.h"

namespace sim {

AdapterServer::AdapterServer(AdapterFace& face, Kind kind, int port) : face_(face), kind_(kind) {
    if (kind == Kind::kPty)
        fd_ = open_pty(slave_path_, slave_keep_, error_);
    else
        listen(port);
}

// Loopback only, IPv4 or IPv6.
void AdapterServer::listen(int port) {
    bool v6 = kind_ == Kind::kTcp6;
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a4;
    }
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The text is built before close(), which could change errno.
        error_ = std::string("cannot listen on ") + (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port) +
                 ": " + std::strerror(errno);
        if (s >= 0)
            ::close(s);
        return;
    }
    // getsockname() has filled in the bound address, so a request for port 0 ends with the number
    // the kernel picked.
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    fd_ = s;
}

AdapterServer::~AdapterServer() {
    // The thread must have ended before its descriptors are closed, or it could poll a number
    // already in use for something else.
    stop();
    drop_client();
    if (slave_keep_ >= 0)
        ::close(slave_keep_);
    if (fd_ >= 0)
        ::close(fd_);
}

std::string AdapterServer::where() const {
    if (kind_ == Kind::kPty)
        return slave_path_;
    return (kind_ == Kind::kTcp6 ? "tcp:[::1]:" : "tcp:127.0.0.1:") + std::to_string(port_);
}

void AdapterServer::start() {
    if (!ok() || running_)
        return;
    {
        // Over TCP this comes before any host is there; serve() tells the face again for each
        // accepted one.
        std::lock_guard lock(mutex_);
        face_.connected();
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

void AdapterServer::stop() {
    // serve() looks at the flag between polls, which wait at most 20 ms. Without a running thread
    // this does nothing, so stop() may be called twice.
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

void AdapterServer::drop_client() {
    if (client_ >= 0)
        ::close(client_);
    client_ = -1;
}

void AdapterServer::answer(int fd, const unsigned char* bytes, long n) {
    std::string out;
    bool drop = false;
    {
        std::lock_guard lock(mutex_);
        // A drop ends the feeding at once: the face does not see the remaining bytes, and over TCP
        // the reply gathered so far goes with the connection.
        for (long i = 0; i < n && !drop; ++i) {
            out += face_.feed(bytes[i]);
            drop = face_.take_drop();
        }
    }
    if (drop && kind_ != Kind::kPty) {
        drop_client();
        return;
    }
    // write() may take only part of the reply, so the loop goes on from done. The lock is released
    // by now, so a slow host does not hold up with_face().
    for (std::size_t done = 0; done < out.size();) {
        ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
}

void AdapterServer::serve() {
    while (running_) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {client_, POLLIN, 0}};
        int count = kind_ != Kind::kPty && client_ >= 0 ? 2 : 1;
        if (::poll(p, static_cast<nfds_t>(count), 20) <= 0)
            continue;
        unsigned char buf[512];
        if (kind_ == Kind::kPty) {
            ssize_t n = (p[0].revents & POLLIN) ? ::read(fd_, buf, sizeof buf) : 0;
            if (n > 0)
                answer(fd_, buf, n);
            continue;
        }
        if (p[0].revents & POLLIN) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                drop_client(); // one host at a time, as a real adapter
                client_ = c;
                ++connections_;
                std::lock_guard lock(mutex_);
                face_.connected();
            }
        }
        if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(client_, buf, sizeof buf);
            if (n <= 0)
                drop_client();
            else
                answer(client_, buf, n);
        }
    }
}

} // namespace sim
