// Serves a simulated VXI-11 gateway's core channel over ONC RPC on 127.0.0.1, and optionally a
// portmapper that names its port (over TCP and UDP on the same port number, as portmappers do), on a
// thread of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/vxi11_gateway.h"

namespace sim {

class Vxi11Server {
  public:
    // `port` 0 takes a free one; `portmapper_port` -1 serves none, 0 a free one (the same number free
    // for TCP and UDP).
    Vxi11Server(Vxi11Gateway& gateway, int port = 0, int portmapper_port = -1);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server&) = delete;
    Vxi11Server& operator=(const Vxi11Server&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    int portmapper_port() const { return pm_port_; }
    // What KV_GPIB_ADAPTER is to name: vxi11:127.0.0.1:PORT.
    std::string where() const { return "vxi11:127.0.0.1:" + std::to_string(port_); }

    void start();
    void stop();
    int connections() const { return connections_; }
    // Runs f with the gateway locked, so a test can look or change faults between calls.
    template <typename F> auto with_gateway(F f) {
        std::lock_guard lock(mutex_);
        return f(gateway_);
    }

  private:
    struct Client {
        int fd = -1;
        bool portmapper = false;
        std::string in;
    };
    void serve();
    // Handles every complete record in c.in; false when the connection is to be closed.
    bool handle(Client& c);
    bool answer(Client& c, const std::string& record);
    // One portmapper call in one datagram, answered to its sender.
    void answer_datagram();

    Vxi11Gateway& gateway_;
    int listen_ = -1, pm_listen_ = -1, pm_udp_ = -1;
    int port_ = 0, pm_port_ = -1;
    std::vector<Client> clients_;
    std::string error_;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace sim
