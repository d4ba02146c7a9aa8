#pragma once
// A program's start made ready before a fork. The child of a process with
// other threads must not allocate between fork and exec: the sanitizers'
// allocator takes no care of a fork, so a lock another thread held at that
// moment stays held in the child for ever and its first allocation hangs
// (a program that never starts, a test that waits for nothing). So the
// argument and environment arrays are built here, and the child calls only
// system calls and exec().
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace support {

class ExecReady {
public:
    // `args[0]` is the program's path; `env` entries ("NAME=value") are set
    // over this process's environment.
    explicit ExecReady(std::vector<std::string> args, const std::vector<std::string>& env = {})
        : args_(std::move(args)) {
        for (char** e = environ; e && *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            const std::size_t n = eq ? std::size_t(eq - *e) + 1 : std::strlen(*e);
            bool replaced = false;
            for (const std::string& s : env) replaced = replaced || (s.size() >= n && s.compare(0, n, *e, n) == 0);
            if (!replaced) env_.emplace_back(*e);
        }
        env_.insert(env_.end(), env.begin(), env.end());
        for (std::string& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (std::string& e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ExecReady(const ExecReady&) = delete;
    ExecReady& operator=(const ExecReady&) = delete;

    // In the child: becomes the program, or ends with 127.
    [[noreturn]] void exec() const {
        ::execve(argv_[0], argv_.data(), envp_.data());
        ::_exit(127);
    }
    // In the child: `file` (truncated) becomes the descriptors `to` and
    // `also` (-1: none); false when it cannot be opened.
    static bool outputTo(const char* file, int to, int also = -1) {
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        ::dup2(fd, to);
        if (also >= 0) ::dup2(fd, also);
        if (fd != to && fd != also) ::close(fd);
        return true;
    }

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

} // namespace support
