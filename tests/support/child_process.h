// A test that needs a process of its own (to be ended by a signal, say) runs one case of its own test
// program as a child: the same executable with a test filter and a setting that names the case. The
// child's standard error goes to a file, so the parent can read what it said.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace test {

// Starts this test program again with `--gtest_filter=filter` and the settings `extra` added; -1 when
// it cannot. The end signals are at their defaults in the child, whatever the parent does with them.
inline pid_t start_child(const std::string& filter,
                         const std::vector<std::pair<std::string, std::string>>& extra,
                         const std::string& stderr_file) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : extra)
            replaced = replaced || std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
        if (!replaced)
            env_text.emplace_back(*e);
    }
    for (const auto& [name, value] : extra)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter_arg = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filter_arg.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, ends;
    sigemptyset(&none);
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&ends, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &ends);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Before its exec the child is a copy of this process: /proc/self/exe is this very program.
    if (posix_spawn(&pid, self.c_str(), &files, &attr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits up to `limit` for the child to end: true with its wait status, false while it still runs.
inline bool wait_child(pid_t pid, std::chrono::milliseconds limit, int& status) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Ends a child that did not end by itself, so no test leaves one behind.
inline void kill_child(pid_t pid) {
    int status = 0;
    if (!wait_child(pid, std::chrono::milliseconds(0), status)) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// "ended by SIGTERM", "exit status 3", as a shell would tell the two apart only by 128 + n.
inline std::string how_ended(int status) {
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// The shell's exit status: 128 + the signal for a process ended by one.
inline int shell_status(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test
