// Children started with fork and execve, timed by the parent, measured by wait4.
#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Runs a program in a child process and reports its time, memory, status and output. The parent
// resolves the program and builds the argument and environment arrays before the fork, so the
// child only redirects descriptors, changes folder and calls execve. The parent then drains the
// pipe, if there is one, before it reaps the child. Trouble before or at the fork throws, while a
// failure inside the child shows up only as exit status 126 or 127.
extern char** environ;

namespace isoline {

namespace {

// The environment of the child: this process's, with the changes the ChildCommand asks for.
std::vector<std::string> child_environment(const ChildCommand& command)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& [n, value] : command.env) {
            // A name mapped to nullopt matches too, so its inherited entry is dropped here and the
            // second loop adds nothing back.
            changed = changed || n == name;
        }
        if (!changed) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : command.env) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

// The result borrows the strings' buffers, so they must outlive it unchanged. The closing null is
// how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void exec_child(const ChildCommand& command, const char* program, char* const* argv,
                             char* const* envp, int out_fd)
{
    // Opened before the chdir below, so a relative stdin_path is resolved against the parent's
    // folder. The copies dup2 makes do not carry O_CLOEXEC and so stay open across execve.
    const int in = open(command.stdin_path.empty() ? "/dev/null" : command.stdin_path.c_str(),
                        O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(126);
    }
    if (command.quiet) {
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
            _exit(126);
        }
    }
    if (!command.dir.empty() && chdir(command.dir.c_str()) != 0) {
        _exit(126);
    }
    execve(program, argv, envp);
    // Reached only when execve fails, as it does not return on success.
    _exit(127);
}

} // namespace

std::optional<std::string> find_program(const std::string& name)
{
    const auto executable = [](const std::string& path) {
        // Execute permission on a folder means it may be searched, so access alone would accept
        // folders.
        return access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
    };
    if (name.find('/') != std::string::npos) {
        return executable(name) ? std::optional(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // The <= lets a trailing empty entry count as the current folder: for "/a:" the second pass
    // starts at 3, the size, and tries "." before start becomes 4.
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (executable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores in the affinity mask, not those of the machine: a process bound to 4 of 16
    // gets 4.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

ChildResult run_child(const ChildCommand& command)
{
    if (command.argv.empty()) {
        throw std::invalid_argument("no program to run");
    }
    const std::optional<std::string> program = find_program(command.argv[0]);
    if (!program) {
        throw std::runtime_error(command.argv[0] + ": no such program");
    }
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = child_environment(command);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    int pipe_fds[2] = {-1, -1};
    int out_fd = -1;
    if (command.stdout_path.empty()) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        out_fd = pipe_fds[1];
    } else {
        out_fd = open(command.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0) {
            throw std::runtime_error(command.stdout_path + ": " + std::strerror(errno));
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(command, program->c_str(), argv.data(), envp.data(), out_fd);
    }
    // The parent must drop its write end before reading, or read would never report the end of the
    // pipe.
    close(out_fd);
    if (pid < 0) {
        if (pipe_fds[0] >= 0) {
            close(pipe_fds[0]);
        }
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    ChildResult result;
    if (pipe_fds[0] >= 0) {
        char buffer[4096];
        // Emptied before wait4, because a child that fills the pipe blocks and could not exit. An
        // interrupted read is retried.
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) {
                result.out.append(buffer, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                break;
            }
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child, not a running maximum over earlier ones.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB, so 204800 becomes 200.0.
    result.max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Exit code 3 stays 3; an end by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace isoline
