// A file that rows are appended to without the caller waiting for the disk: append() adds the row to a
// pending buffer under a mutex and returns; a writer thread of the file's own takes everything pending
// in one write. The writer sleeps until the first row after it slept, then gathers rows for at most
// 20 ms, so a crash loses at most the rows of the last 20 ms. Every write holds whole rows, under an
// exclusive lock on the file: two programs appending to one file interleave whole rows at most, and
// only the first of them to write into an empty file writes the header. The first failure is kept;
// after it, rows are dropped and the caller is told. Any thread may append and flush.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class AppendFile {
  public:
    // What became of the file behind the path, when that was the failure.
    enum class Loss { none, removed, truncated };

    // Opens `path` for appending, created if missing, never truncated. A pipe without a reader fails
    // at once (ENXIO) rather than hang. `stall` bounds every wait for the writer: append() with a full
    // backlog, and the flush on close. `header` goes first into the file whenever a write finds it
    // empty; the open asks for such a write, so flush() right after it tells whether the file takes it.
    explicit AppendFile(std::string path, std::chrono::milliseconds stall = std::chrono::seconds(2),
                        std::string header = {});
    // Writes what is pending (for at most `stall`), then closes.
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Queues `row` (one or more whole rows) and returns; waits only while `pending_limit` bytes are
    // still unwritten, for at most `stall`.
    void append(std::string_view row);
    // Waits until every row appended so far is written and the file is still the one opened.
    // False on a failure. A file that takes nothing for `timeout` has failed (ETIMEDOUT): what is
    // pending is dropped, so that nobody waits for it again.
    bool flush(std::chrono::milliseconds timeout);
    // The errno of the first failure (the open, a write, the file check or a time-out), else 0.
    int error() const { return error_.load(std::memory_order_acquire); }
    // Whether the failure was that the path no longer names the file opened, or the file was cut.
    Loss loss() const { return loss_.load(std::memory_order_acquire); }
    bool lost() const { return loss() != Loss::none; }

    static constexpr std::size_t pending_limit = 4u << 20;
    // The longest a row waits in the buffer while the writer gathers.
    static constexpr std::chrono::milliseconds gather{20};

  private:
    void run();
    int write_rows(const std::string& rows);
    int write_all(const char* data, std::size_t size);
    Loss look(bool by_path);
    void fail_locked(int error, Loss loss);

    const std::string path_;
    const std::chrono::milliseconds stall_;
    const std::string header_;
    int fd_ = -1;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t written_end_ = 0;        // the file's size after this writer's last write: less later means cut
    bool pipe_header_due_ = false; // a pipe or terminal gets the header once, with the first write
    std::atomic<int> error_{0};
    std::atomic<Loss> loss_{Loss::none};

    std::mutex mutex_;
    std::condition_variable wake_; // the writer: the first row after it slept, a flush or the close
    std::condition_variable done_; // flush and a full backlog: a write or check finished
    std::string pending_;
    bool idle_ = false;             // the writer sleeps until it is woken
    std::atomic<bool> stop_{false}; // closing
    std::uint64_t checks_asked_ = 0;
    std::uint64_t checks_done_ = 0;
    std::uint64_t appended_ = 0; // bytes handed over
    std::uint64_t settled_ = 0;  // bytes written, or dropped after a failure
    std::thread writer_;
};

} // namespace platform
