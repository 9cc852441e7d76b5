// Times one run of a command for the benchmark:
//   timeit DIR STDIN COMMAND [ARG...]
// runs COMMAND in DIR with standard input from the file STDIN (- for
// /dev/null) and standard output to /dev/null, and prints its wall-clock
// seconds and its peak resident set in KiB (from wait4). Exits non-zero if
// the command did not exit 0.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: timeit DIR STDIN COMMAND [ARG...]\n");
        return 2;
    }
    const char *in = std::strcmp(argv[2], "-") == 0 ? "/dev/null" : argv[2];
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        if (chdir(argv[1]) != 0) {
            std::perror(argv[1]);
            _exit(127);
        }
        int fd = open(in, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (fd < 0 || out < 0 || dup2(fd, 0) < 0 || dup2(out, 1) < 0) {
            std::perror(in);
            _exit(127);
        }
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
        std::perror("wait4");
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %ld\n", took.count(), ru.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
