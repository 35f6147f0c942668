// A file that rows are appended to without the caller waiting for the disk: append() copies the row
// into a ring and returns, a writer thread of the file's own hands everything pending to the system in
// one write. Rows leave the program at once, or within one 0.2 ms round of the writer while rows come
// faster than it writes; a crash loses at most the rows of that last round. The first failure is
// kept; after it, rows are dropped and the caller is told. One thread appends; any thread may flush.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class AppendFile {
  public:
    // Opens `path` for appending, created if missing, never truncated. A pipe without a reader fails
    // at once (ENXIO) rather than hang. `stall` bounds every wait for the writer: append() with a full
    // backlog, and the flush on close.
    explicit AppendFile(std::string path, std::chrono::milliseconds stall = std::chrono::seconds(2));
    // Writes what is pending (for at most `stall`), then closes.
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // True when the file held nothing at open: the caller writes its header.
    bool was_empty() const { return was_empty_; }
    // Queues `row` and returns; waits only while `pending_limit` bytes are still unwritten.
    void append(std::string_view row);
    // Waits until every row appended so far is written and the file is still the one opened.
    // False on a failure. A file that takes nothing for `timeout` has failed (ETIMEDOUT): what is
    // pending is dropped, so that nobody waits for it again.
    bool flush(std::chrono::milliseconds timeout);
    // The errno of the first failure (the open, a write, the file check or a time-out), else 0.
    int error() const { return error_.load(std::memory_order_acquire); }
    // The failure was that the path no longer names the file opened (removed or replaced).
    bool lost() const { return lost_.load(std::memory_order_acquire); }

    static constexpr std::size_t pending_limit = 4u << 20;

  private:
    void run();
    void write_out(std::uint64_t from, std::uint64_t to);
    int write_all(const char* data, std::size_t size);
    bool still_there() const;
    bool wait_for_room(std::size_t size);
    void wake_writer();
    void fail(int error, bool lost);
    void fail_locked(int error, bool lost);

    const std::string path_;
    const std::chrono::milliseconds stall_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool was_empty_ = false;
    std::atomic<int> error_{0};
    std::atomic<bool> lost_{false};
    std::atomic<bool> stop_{false};

    // The rows in a ring: the caller's thread alone moves head_, the writer alone moves tail_, so a
    // row is handed over with a copy and one store, without a lock or a system call.
    std::unique_ptr<char[]> ring_;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // bytes handed over
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // bytes written, or dropped after a failure
    std::uint64_t tail_seen_ = 0;                    // the caller's last look at tail_
    alignas(64) std::atomic<bool> asleep_{false}; // the writer waits on wake_; whoever finds it so wakes it
    std::atomic<std::uint64_t> checks_asked_{0};  // flushes that want the file checked

    std::mutex mutex_;
    std::condition_variable wake_; // the writer: rows, a check or the close
    std::condition_variable done_; // flush: a write or check finished
    std::uint64_t checks_done_ = 0;
    std::thread writer_;
};

} // namespace platform
