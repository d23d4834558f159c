/*
 * Starts several ffmpeg children at once, each decoding the same file at its native rate with
 * standard output sent to /dev/null. It then polls them until all have ended, summing the user and
 * system CPU that wait4 reports for each. A child that fails to start, exits abnormally or
 * outlives the deadline makes the whole result -1.
 */
#include "PacedFfmpeg.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Converts a timeval to seconds, e.g. 2 s and 500000 µs give 2.5.
double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Returns the child's pid, or -1 when posix_spawnp fails; -re paces reading at the input's rate
// and -frames:v stops after `pictures` pictures.
pid_t spawnDecoder(const QString& raw, int pictures)
{
    const std::vector<std::string> arguments = {"ffmpeg",
                                                "-hide_banner",
                                                "-nostdin",
                                                "-loglevel",
                                                "error",
                                                "-threads",
                                                "1",
                                                "-re",
                                                "-i",
                                                raw.toStdString(),
                                                "-an",
                                                "-frames:v",
                                                std::to_string(pictures),
                                                "-f",
                                                "null",
                                                "-"};
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // argv points into `arguments`, which stays alive until the spawn returns; the array ends with
    // the null that execution of a program requires.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

double PacedFfmpeg::cpuSeconds(const QString& raw, int processes, int pictures,
                               std::chrono::seconds deadline)
{
    std::vector<pid_t> running;
    for (int process = 0; process < processes; ++process) {
        const pid_t pid = spawnDecoder(raw, pictures);
        if (pid > 0)
            running.push_back(pid);
    }
    // Fewer children than asked marks failure, but those started are still waited for so none is
    // left unreaped.
    bool failed = int(running.size()) != processes;
    double cpu = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!running.empty()) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "%zu ffmpeg decoders did not end within %lld s\n", running.size(),
                         static_cast<long long>(deadline.count()));
            for (const pid_t pid : running)
                kill(pid, SIGKILL);
            failed = true;
        }
        for (auto pid = running.begin(); pid != running.end();) {
            int status = 0;
            rusage usage{};
            // After the deadline, the killed children are reaped with a blocking wait4 instead of
            // WNOHANG polling.
            const bool timedOut = failed && std::chrono::steady_clock::now() > end;
            const pid_t ended = wait4(*pid, &status, timedOut ? 0 : WNOHANG, &usage);
            if (ended == 0) {
                ++pid;
                continue;
            }
            failed = failed || ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            // wait4's rusage covers only that one child, so summing it gives the CPU of all
            // children.
            cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
            pid = running.erase(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return failed ? -1 : cpu;
}
