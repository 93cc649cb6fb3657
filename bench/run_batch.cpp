// Runs a command N times in a row, its standard output thrown away, and prints
// what the runs took altogether: wall microseconds, processor microseconds (user
// and system, of the command and whatever it waited for) and the largest peak
// resident memory of any run in KiB. The benchmark's clock: finer than a shell's,
// and free of the shell's own work.
//
//   run_batch N COMMAND [ARGUMENT...]      ->  "WALL_US CPU_US PEAK_KIB"
//
// Fails (exit code 1) when a run does not end with exit code 0.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
int main() {
    std::fprintf(stderr, "run_batch: POSIX only\n");
    return 1;
}
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_batch N COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const long runs = std::strtol(argv[1], nullptr, 10);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < runs; ++i) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
            std::fprintf(stderr, "run_batch: cannot run %s\n", argv[2]);
            return 1;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run_batch: %s failed\n", argv[2]);
            return 1;
        }
    }
    const auto wall = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
                          usage.ru_stime.tv_usec;
    std::printf("%lld %lld %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()), cpu,
                usage.ru_maxrss);
    posix_spawn_file_actions_destroy(&actions);
    return 0;
}
#endif
