#include "platform/append_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
constexpr auto doze = std::chrono::microseconds(200);
constexpr int doze_rounds = 10;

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
    ring_ = std::make_unique_for_overwrite<char[]>(pending_limit);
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
        stop_ = true;
        wake_writer();
        writer_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void AppendFile::wake_writer() {
    std::lock_guard lock(mutex_);
    asleep_ = false;
    wake_.notify_one();
}

// The ring is full: the writer has 4 MiB to take yet. Waits for it up to the stall bound.
bool AppendFile::wait_for_room(std::size_t size) {
    auto until = std::chrono::steady_clock::now() + stall_;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    while (pending_limit - (head - tail_seen_) < size) {
        if (error_.load(std::memory_order_acquire) != 0)
            return false;
        if (std::chrono::steady_clock::now() >= until) {
            fail(ETIMEDOUT, false);
            return false;
        }
        if (asleep_.load())
            wake_writer();
        std::this_thread::sleep_for(doze);
        tail_seen_ = tail_.load(std::memory_order_acquire);
    }
    return true;
}

void AppendFile::append(std::string_view row) {
    if (error_.load(std::memory_order_relaxed) != 0 || !writer_.joinable())
        return;
    while (!row.empty()) {
        const std::size_t size = row.size() < pending_limit ? row.size() : pending_limit;
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (pending_limit - (head - tail_seen_) < size) {
            tail_seen_ = tail_.load(std::memory_order_acquire);
            if (!wait_for_room(size))
                return;
        }
        const std::size_t at = head % pending_limit;
        const std::size_t first = size < pending_limit - at ? size : pending_limit - at;
        std::memcpy(ring_.get() + at, row.data(), first);
        std::memcpy(ring_.get(), row.data() + first, size - first);
        // Sequentially consistent with the writer's going to sleep: either it sees this row, or
        // this thread sees it asleep and wakes it.
        head_.store(head + size);
        if (asleep_.load())
            wake_writer();
        row.remove_prefix(size);
    }
}

bool AppendFile::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable())
        return false;
    const std::uint64_t target = head_.load(std::memory_order_acquire);
    const std::uint64_t ticket = checks_asked_.fetch_add(1) + 1;
    asleep_ = false;
    wake_.notify_one();
    auto finished = [&] { return tail_.load(std::memory_order_acquire) >= target && checks_done_ >= ticket; };
    if (!done_.wait_for(lock, timeout, [&] { return error_ != 0 || finished(); }))
        fail_locked(ETIMEDOUT, false);
    return error_ == 0;
}

void AppendFile::fail(int error, bool lost) {
    std::lock_guard lock(mutex_);
    fail_locked(error, lost);
}

// The first failure stays; what is pending is dropped by the writer.
void AppendFile::fail_locked(int error, bool lost) {
    if (error_ == 0) {
        lost_.store(lost, std::memory_order_relaxed);
        error_.store(error, std::memory_order_release);
    }
    asleep_ = false;
    wake_.notify_one();
    done_.notify_all();
}

bool AppendFile::still_there() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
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

// Bytes `from` to `to` of the ring, in one write or two where the ring wraps.
void AppendFile::write_out(std::uint64_t from, std::uint64_t to) {
    int error = 0;
    while (error == 0 && error_ == 0 && from < to) {
        const std::size_t at = from % pending_limit;
        const std::size_t size = to - from < pending_limit - at ? to - from : pending_limit - at;
        error = write_all(ring_.get() + at, size);
        from += size;
    }
    if (error != 0)
        fail(error, false);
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
    int dozed = doze_rounds;
    for (;;) {
        const std::uint64_t asked = checks_asked_.load(std::memory_order_acquire);
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        bool check = asked != checks_done_;
        if (head == tail && !check) {
            if (stop_)
                return; // closing, and nothing left
            if (dozed < doze_rounds) {
                ++dozed;
                std::this_thread::sleep_for(doze);
                continue;
            }
            std::unique_lock lock(mutex_);
            asleep_ = true;
            // Looked at again after saying so: a row stored before the caller saw it asleep is seen here.
            wake_.wait(lock, [&] {
                return !asleep_ || stop_ || head_.load() != tail ||
                       checks_asked_.load(std::memory_order_acquire) != checks_done_;
            });
            asleep_ = false;
            continue;
        }
        dozed = 0;
        // After a failure the rows are dropped, not written.
        if (error_ == 0)
            write_out(tail, head);
        auto now = std::chrono::steady_clock::now();
        bool lost = false;
        if (error_ == 0 && (check || now - checked >= check_interval)) {
            checked = now;
            lost = !still_there();
        }
        std::lock_guard lock(mutex_);
        tail_.store(head, std::memory_order_release);
        checks_done_ = asked;
        if (lost)
            fail_locked(ENOENT, true);
        done_.notify_all();
    }
}

} // namespace platform
