// Serves an X3.28 face on the master side of a kernel pseudo-terminal, on a thread of its own. The
// slave side is a serial port for whoever opens its path.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/x328_face.h"

namespace sim {

class PtyServer {
  public:
    // Opens the pseudo-terminal; `ok()` false and `error()` say why it could not.
    explicit PtyServer(X328Face& face);
    // Several decades on one line: every byte goes to each face, their answers go out in turn.
    explicit PtyServer(std::vector<X328Face*> faces);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& slave_path() const { return slave_path_; }

    void start();
    void stop();
    // Everything the master side received so far, and a way to start afresh.
    std::string received();
    void clear_received();
    // Bytes written to the line so far: with received(), what a real line would have carried.
    std::size_t sent() const { return sent_; }
    // Runs f with the face locked, so a test can change faults between exchanges.
    template <typename F> auto with_face(F f, std::size_t index = 0) {
        std::lock_guard lock(mutex_);
        return f(*faces_[index]);
    }

  private:
    void serve();

    std::vector<X328Face*> faces_;
    int master_ = -1;
    int slave_keep_ = -1; // keeps the line up and raw while nobody has the port open
    std::string slave_path_;
    std::string error_;
    std::string received_;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

} // namespace sim
