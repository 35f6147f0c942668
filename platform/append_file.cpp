#include "platform/append_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// Writes to a removed file succeed unseen, so the path is looked at now and then while rows go out,
// and at every flush: a stat per write would cost more than the write.
constexpr auto check_interval = std::chrono::milliseconds(20);
// How long the writer waits for a pipe or terminal to take bytes before it looks whether to give up.
constexpr int poll_ms = 10;

// The exclusive lock on the file for one write, so that another program's write and header decision
// never come between. Released with the scope. While another program holds it the writer waits, but
// only until `give_up` says so (the file has failed, or is being closed): a holder that never lets go
// (stopped in the middle of its write) must not keep a flush or the close waiting past its bound.
class FileLock {
  public:
    template <typename F> FileLock(int fd, F give_up) : fd_(fd) {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return; // a file system without locks: written without, as before
            if (give_up()) {
                timed_out_ = true;
                return;
            }
            ::poll(nullptr, 0, lock_poll_ms);
        }
    }
    ~FileLock() {
        if (held_)
            ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool timed_out() const { return timed_out_; }

  private:
    static constexpr int lock_poll_ms = 2;
    int fd_;
    bool held_ = false;
    bool timed_out_ = false;
};

} // namespace

AppendFile::AppendFile(std::string path, std::chrono::milliseconds stall, std::string header)
    : path_(std::move(path)), stall_(stall), header_(std::move(header)) {
    // Not blocking: a pipe without a reader fails at once instead of hanging the open. The writer
    // keeps it so, and waits in poll(), so that a reader that stops reading cannot hold it past a bound.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error_ = errno;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    written_end_ = regular_ ? st.st_size : 0;
    pipe_header_due_ = !regular_ && !header_.empty();
    // The first round of the writer writes the header if the file is (still) empty, and checks it.
    checks_asked_ = header_.empty() ? 0 : 1;
    try {
        writer_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        error_ = e.code().value() != 0 ? e.code().value() : EAGAIN;
        ::close(fd_);
        fd_ = -1;
    }
}

AppendFile::~AppendFile() {
    if (writer_.joinable()) {
        flush(stall_);
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_one();
        }
        writer_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void AppendFile::append(std::string_view row) {
    if (error_.load(std::memory_order_relaxed) != 0 || !writer_.joinable() || row.empty())
        return;
    std::unique_lock lock(mutex_);
    auto room = [&] {
        return error_ != 0 || pending_.empty() || pending_.size() + row.size() <= pending_limit;
    };
    if (!room()) {
        wake_.notify_one();
        if (!done_.wait_for(lock, stall_, room)) {
            fail_locked(ETIMEDOUT, Loss::none);
            return;
        }
    }
    if (error_ != 0)
        return;
    const std::size_t before = pending_.size();
    pending_.append(row);
    appended_ += row.size();
    // The sleeping writer is woken by the first row only: a wake-up costs the run more than many rows,
    // and a gathering writer takes what came when its 20 ms are over. Woken after the unlock, it does
    // not wake only to wait for the mutex.
    bool wake = before == 0 && idle_;
    lock.unlock();
    if (wake)
        wake_.notify_one();
}

bool AppendFile::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable())
        return false;
    const std::uint64_t target = appended_;
    const std::uint64_t ticket = ++checks_asked_;
    wake_.notify_one();
    auto finished = [&] { return settled_ >= target && checks_done_ >= ticket; };
    if (!done_.wait_for(lock, timeout, [&] { return error_ != 0 || finished(); }))
        fail_locked(ETIMEDOUT, Loss::none);
    return error_ == 0;
}

// The first failure stays; what is pending is dropped by the writer.
void AppendFile::fail_locked(int error, Loss loss) {
    if (error_ == 0) {
        loss_.store(loss, std::memory_order_relaxed);
        error_.store(error, std::memory_order_release);
    }
    pending_.clear();
    wake_.notify_one();
    done_.notify_all();
}

// Whether the file is still the one opened and not cut below what this writer put into it.
AppendFile::Loss AppendFile::look(bool by_path) {
    struct stat st {};
    if (by_path && (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_))
        return Loss::removed;
    if (regular_ && ::fstat(fd_, &st) == 0 && st.st_size < written_end_)
        return Loss::truncated;
    return Loss::none;
}

int AppendFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop_ || error_ != 0)
                return ETIMEDOUT;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, poll_ms);
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

// One write of whole rows, under the file's lock: the header first when the file is empty, and after a
// short or failed write the file cut back to where it was, so that it ends with a whole row. A file
// that shrank below what this writer wrote was cut from outside (ESTALE).
int AppendFile::write_rows(const std::string& rows) {
    if (!regular_) {
        if (!pipe_header_due_)
            return rows.empty() ? 0 : write_all(rows.data(), rows.size());
        pipe_header_due_ = false;
        std::string all = header_ + rows;
        return write_all(all.data(), all.size());
    }
    FileLock lock(fd_, [this] { return stop_ || error_ != 0; });
    if (lock.timed_out())
        return ETIMEDOUT;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return errno;
    if (st.st_size < written_end_)
        return ESTALE;
    const bool head = st.st_size == 0 && !header_.empty();
    if (rows.empty() && !head)
        return 0;
    int error = head ? write_all((header_ + rows).data(), header_.size() + rows.size())
                     : write_all(rows.data(), rows.size());
    if (error != 0) {
        // The write's own failure is what the caller hears; a cut that fails too changes nothing in it.
        [[maybe_unused]] int cut = ::ftruncate(fd_, st.st_size);
        written_end_ = st.st_size;
        return error;
    }
    written_end_ = st.st_size + static_cast<off_t>(rows.size() + (head ? header_.size() : 0));
    return 0;
}

void AppendFile::run() {
    // A pipe whose reader left, or a file over the size limit, would end the whole program with a
    // signal; blocked here, the write fails with EPIPE or EFBIG and the caller is told.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto checked = std::chrono::steady_clock::now();
    std::string rows;
    std::unique_lock lock(mutex_);
    for (;;) {
        auto asked_for = [&] { return stop_ || checks_asked_ != checks_done_; };
        idle_ = true;
        wake_.wait(lock, [&] { return asked_for() || !pending_.empty(); });
        idle_ = false;
        // Rows that come within the next 20 ms go out with this one, unless somebody waits for them.
        if (!asked_for())
            wake_.wait_for(lock, gather, asked_for);
        const std::uint64_t asked = checks_asked_;
        const std::uint64_t upto = appended_;
        const bool stopping = stop_;
        rows.clear();
        rows.swap(pending_); // the buffers change places: neither is allocated again
        lock.unlock();

        int error = 0;
        Loss loss = Loss::none;
        if (error_ == 0) {
            error = write_rows(rows);
            if (error == ESTALE) {
                error = 0;
                loss = Loss::truncated;
            }
            auto now = std::chrono::steady_clock::now();
            if (error == 0 && loss == Loss::none &&
                (asked != checks_done_ || now - checked >= check_interval)) {
                checked = now;
                loss = look(true);
            }
        }
        lock.lock();
        if (error != 0)
            fail_locked(error, Loss::none);
        else if (loss != Loss::none)
            fail_locked(loss == Loss::removed ? ENOENT : ESTALE, loss);
        settled_ = upto;
        checks_done_ = asked;
        done_.notify_all();
        if (stopping && pending_.empty())
            return;
    }
}

} // namespace platform
