#include "platform/append_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// Writes to a removed file succeed unseen, so the path is looked at now and then while rows go out:
// a fast run makes a row every few microseconds, a stat per write would cost more than the write.
constexpr auto check_interval = std::chrono::milliseconds(20);
// How long the writer waits for a pipe or terminal to take bytes before it looks whether to give up.
constexpr int poll_ms = 10;
// After a write the writer dozes in short rounds before it sleeps: rows that come meanwhile wait at
// most one round and are then written together, and the run's thread, seeing the writer awake, makes
// no system call for them. Waking a sleeping thread costs the waker far more than making a row.
constexpr auto doze = std::chrono::microseconds(50);
constexpr int doze_rounds = 40;
constexpr std::size_t initial_capacity = 64 * 1024;

} // namespace

AppendFile::AppendFile(std::string path, std::chrono::milliseconds stall)
    : path_(std::move(path)), stall_(stall) {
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
    device_ = st.st_dev;
    inode_ = st.st_ino;
    was_empty_ = st.st_size == 0;
    // A fast run hands over tens of kilobytes between two writes; no growing on the way.
    pending_.reserve(initial_capacity);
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
        }
        wake_.notify_one();
        writer_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void AppendFile::append(std::string_view row) {
    if (error_.load(std::memory_order_relaxed) != 0)
        return;
    std::unique_lock lock(mutex_);
    if (pending_.size() >= pending_limit &&
        !room_.wait_for(lock, stall_, [this] { return pending_.size() < pending_limit || error_ != 0; }))
        fail_locked(ETIMEDOUT, false);
    if (error_ != 0 || !writer_.joinable())
        return;
    pending_.append(row);
    appended_ += row.size();
    // A busy writer finds the row on its next round; only a sleeping one needs the system call.
    if (asleep_) {
        asleep_ = false;
        lock.unlock();
        wake_.notify_one();
    }
}

bool AppendFile::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable())
        return false;
    const std::uint64_t target = appended_;
    const std::uint64_t ticket = ++checks_asked_;
    asleep_ = false;
    wake_.notify_one();
    auto finished = [&] { return settled_ >= target && checks_done_ >= ticket; };
    if (!done_.wait_for(lock, timeout, [&] { return error_ != 0 || finished(); }))
        fail_locked(ETIMEDOUT, false);
    return error_ == 0;
}

void AppendFile::fail_locked(int error, bool lost) {
    if (error_ == 0) {
        lost_.store(lost, std::memory_order_relaxed);
        error_.store(error, std::memory_order_release);
    }
    settled_ += pending_.size();
    pending_.clear();
    done_.notify_all();
    room_.notify_all();
}

bool AppendFile::still_there() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

int AppendFile::write_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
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

void AppendFile::run() {
    // A pipe whose reader left, or a file over the size limit, would end the whole program with a
    // signal; blocked here, the write fails with EPIPE or EFBIG and the caller is told.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string batch;
    batch.reserve(initial_capacity);
    auto checked = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    int dozed = doze_rounds;
    for (;;) {
        while (pending_.empty() && checks_done_ == checks_asked_ && !stop_) {
            if (dozed < doze_rounds) {
                ++dozed;
                wake_.wait_for(lock, doze);
            } else {
                asleep_ = true;
                wake_.wait(lock);
            }
        }
        asleep_ = false;
        dozed = 0;
        if (pending_.empty() && checks_done_ == checks_asked_)
            return; // closing, and nothing left
        // Double buffering: the lock is held only for the swap, appends go on during the write.
        batch.swap(pending_);
        const std::uint64_t asked = checks_asked_;
        lock.unlock();
        room_.notify_all();

        int error = error_ != 0 ? 0 : write_all(batch);
        bool lost = false;
        auto now = std::chrono::steady_clock::now();
        if (error == 0 && error_ == 0 && (asked != checks_done_ || now - checked >= check_interval)) {
            checked = now;
            if (!still_there()) {
                error = ENOENT;
                lost = true;
            }
        }

        lock.lock();
        settled_ += batch.size();
        batch.clear();
        checks_done_ = asked;
        if (error != 0)
            fail_locked(error, lost);
        done_.notify_all();
    }
}

} // namespace platform
