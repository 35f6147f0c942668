// Serves a simulated "++" adapter on the master side of a pseudo-terminal or on a loopback TCP port,
// on a thread of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/adapter_face.h"

namespace sim {

class AdapterServer {
  public:
    enum class Kind { kPty, kTcp, kTcp6 }; // kTcp on 127.0.0.1, kTcp6 on ::1
    // `port` 0 takes a free one. `ok()` false and `error()` say why it could not open.
    AdapterServer(AdapterFace& face, Kind kind, int port = 0);
    ~AdapterServer();
    AdapterServer(const AdapterServer&) = delete;
    AdapterServer& operator=(const AdapterServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // What KV_GPIB_ADAPTER is to name: the terminal's path, tcp:127.0.0.1:PORT or tcp:[::1]:PORT.
    std::string where() const;
    int port() const { return port_; }

    void start();
    void stop();
    // Connections accepted so far (TCP).
    int connections() const { return connections_; }
    // Runs f with the face locked, so a test can look or change faults between exchanges.
    template <typename F> auto with_face(F f) {
        std::lock_guard lock(mutex_);
        return f(face_);
    }

  private:
    void serve();
    void answer(int fd, const unsigned char* bytes, long n);
    void drop_client();
    void listen(int port);

    AdapterFace& face_;
    Kind kind_;
    int fd_ = -1;         // pty master or listening socket
    int client_ = -1;     // accepted connection
    int slave_keep_ = -1; // keeps the terminal up while nobody has it open
    int port_ = 0;
    std::string slave_path_;
    std::string error_;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace sim
