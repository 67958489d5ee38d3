// SIGTERM at random moments into a child process that makes and removes its files over and
// over: the files the signal's handler removes must all go, whenever it comes. POSIX only.
#pragma once

#ifndef _WIN32

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace isoline::scratch {

struct StormOutcome {
    int rounds = 0;
    std::string failure; // the first round that left something, or ended otherwise
};

// Forks, runs `work` in the child (it loops until the signal ends it, its files in `folder`),
// sends SIGTERM after a random pause of up to `most_pause` and checks that the child ended by
// the signal and that `folder` is empty, or what `check` says ("" when all is well); `rounds`
// times at most, or until `budget` has gone.
inline StormOutcome signal_storm(const std::filesystem::path& folder,
                                 const std::function<void()>& work, int rounds,
                                 std::chrono::milliseconds budget,
                                 std::chrono::microseconds most_pause,
                                 const std::function<std::string()>& check = {})
{
    StormOutcome outcome;
    std::mt19937 random(28);
    const auto end = std::chrono::steady_clock::now() + budget;
    while (outcome.rounds < rounds && std::chrono::steady_clock::now() < end) {
        ++outcome.rounds;
        const pid_t child = fork();
        if (child == 0) {
            std::signal(SIGTERM, SIG_DFL);
            work();
            _exit(3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, static_cast<long>(most_pause.count()))(random)));
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) {
            outcome.failure = "round " + std::to_string(outcome.rounds) +
                              ": the child ended with status " + std::to_string(status);
            return outcome;
        }
        if (check) {
            if (std::string wrong = check(); !wrong.empty()) {
                outcome.failure = "round " + std::to_string(outcome.rounds) + ": " + wrong;
                return outcome;
            }
            continue;
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
            outcome.failure = "round " + std::to_string(outcome.rounds) + ": left behind " +
                              entry.path().lexically_relative(folder).string();
            return outcome;
        }
    }
    return outcome;
}

} // namespace isoline::scratch

#endif
