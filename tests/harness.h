// The tests' shared harness: runs a program in a fresh directory on a
// given test.txt and collects its standard output, its messages and its
// exit status, byte for byte; the programs under test; helpers to show
// bytes and to feed a named pipe.

#pragma once

#include "cases.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace toklist_test {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
  public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/toklist-test.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const char *name) const { return path_ / name; }

  private:
    fs::path path_;
};

inline void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Result {
    std::string out, err;
    int status = -1; // exit status, or 128 + signal number
};

struct RunOptions {
    const char *stdout_path = nullptr; // default: a file in the run directory
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC; // how stdout_path is opened
    bool stdout_at_end = false;        // and whether it is then at its end, as after a write
    std::string stdout_written = {};   // bytes written to it first, as by a command before toklist
    rlim_t file_size = 0;              // RLIMIT_FSIZE for the child, 0 for none
    int stdout_fd = -1;                // or this descriptor (a pipe, a terminal)
    bool close_stdout = false;
    bool stdout_broken_pipe = false; // a pipe whose reader has gone
    rlim_t address_space = 0;        // RLIMIT_AS for the child, 0 for none
    std::vector<std::string> env = {}; // the child's whole environment
    std::vector<std::string> args = {}; // its arguments
};

// The environment that preloads the fault library with these settings.
inline std::vector<std::string> faults(std::vector<std::string> settings) {
    settings.push_back("LD_PRELOAD="s + FAULT_LIB);
    // The sanitizers' runtime wants to be loaded first; here it comes second.
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// ---------------------------------------------------------------------
// The platform the programs under test were built for, and what it lacks.

// Programs built for Windows, run under a runner (Wine) here.
constexpr bool target_windows = TOKLIST_TARGET_WINDOWS != 0;

// The command, and its first arguments, that runs the programs under
// test (empty: they run themselves); the first word found on PATH.
inline const std::vector<std::string> &runner() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::string all = TOKLIST_RUNNER;
        for (std::size_t at = 0; !all.empty() && at <= all.size();) {
            const std::size_t bar = std::min(all.find('|', at), all.size());
            w.push_back(all.substr(at, bar - at));
            at = bar + 1;
        }
        if (!w.empty() && w[0].find('/') == std::string::npos)
            if (const char *path = std::getenv("PATH"))
                for (std::istringstream dirs(path); std::getline(dirs, all, ':');) {
                    const std::string dir = all;
                    if (access((dir + "/" + w[0]).c_str(), X_OK) == 0) {
                        w[0] = dir + "/" + w[0];
                        break;
                    }
                }
        return w;
    }();
    return words;
}

// Built with TOKLIST_GENERIC_POSIX, as the programs under test are then.
#ifdef TOKLIST_GENERIC_POSIX
constexpr bool generic_posix = true;
#else
constexpr bool generic_posix = false;
#endif

// What a test needs of the platform under test beyond reading test.txt
// and writing standard output.
enum class Needs {
    fault_library,  // LD_PRELOAD into the program itself
    address_limit,  // RLIMIT_AS on the program itself
    seccomp,        // the filter, seen in /proc
    named_pipe,     // a POSIX FIFO as test.txt
    terminal,       // a pseudo-terminal as standard output
    posix_files,    // /proc/self/mem and non-blocking POSIX descriptors
    named_output,   // a standard output handed over that the program can tell is test.txt
};

// Why the platform under test lacks it, or nullptr.
inline const char *lacks(Needs n) {
    const bool emulated = !runner().empty();
    switch (n) {
    case Needs::fault_library:
        return target_windows ? "Windows has no LD_PRELOAD" : emulated ? "the runner, not the program, would preload it" : nullptr;
    case Needs::address_limit:
        return target_windows ? "Windows has no RLIMIT_AS" : emulated ? "the runner reserves address space of its own" : nullptr;
    case Needs::seccomp:
        return target_windows   ? "Windows has no system-call filter"
               : generic_posix ? "the generic POSIX build has no system-call filter"
               : emulated      ? "the runner, not the program, is the process the kernel filters"
                               : nullptr;
    case Needs::named_pipe:
        return target_windows ? "Windows programs do not open POSIX named pipes" : nullptr;
    case Needs::terminal:
        return target_windows ? "a Windows console is not a pseudo-terminal" : nullptr;
    case Needs::posix_files:
        return target_windows ? "Windows has no /proc and no non-blocking POSIX descriptors" : nullptr;
    case Needs::named_output:
        return target_windows ? "Wine cannot tell which file a POSIX descriptor handed over as standard output is "
                                "(GetFileInformationByHandle fails on it); Windows' own redirection is tested instead"
                              : nullptr;
    }
    return nullptr;
}

// Skips the test, with the reason, where the platform under test lacks n.
#define TOKLIST_NEEDS(n)                                                                                              \
    do {                                                                                                              \
        if (const char *why = ::toklist_test::lacks(::toklist_test::Needs::n))                                        \
            GTEST_SKIP() << "skipped on this platform: " << why;                                                     \
    } while (0)

// Bytes as the platform under test's standard output carries them: on
// Windows, its text stream writes each newline as CR LF.
inline std::string text_stream(const std::string &s) {
    if (!target_windows)
        return s;
    std::string t;
    for (char c : s) {
        if (c == '\n')
            t += '\r';
        t += c;
    }
    return t;
}

// Starts `bin` with `dir` as its working directory; finish() waits for it.
struct Child {
    pid_t pid;
    std::string out_path, err_path;
    bool captured; // whether out_path holds its standard output
};

inline Child spawn(const fs::path &dir, const char *bin, const RunOptions &opt = {}) {
    Child c;
    c.out_path = opt.stdout_path ? opt.stdout_path : (dir / ".stdout").string();
    c.err_path = (dir / ".stderr").string();
    c.captured = !opt.stdout_path && opt.stdout_fd < 0 && !opt.close_stdout && !opt.stdout_broken_pipe;
    const std::string dir_s = dir.string();
    std::vector<char *> envp;
    // A runner needs its own environment (Wine its prefix); the program
    // under test reads none.
    static char quiet_wine[] = "WINEDEBUG=-all"; // else Wine's own notes would pass for the program's
    if (!runner().empty())
        for (char **e = environ; *e != nullptr; ++e)
            envp.push_back(*e);
    if (target_windows)
        envp.push_back(quiet_wine);
    for (const std::string &e : opt.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (const std::string &w : runner())
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(const_cast<char *>(bin));
    for (const std::string &a : opt.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (opt.stdout_broken_pipe && pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");

    c.pid = fork();
    if (c.pid < 0)
        throw std::runtime_error("fork failed");
    if (c.pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        signal(SIGPIPE, SIG_DFL);
        int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(125);
        close(err);
        if (opt.close_stdout) {
            close(STDOUT_FILENO);
        } else if (opt.stdout_broken_pipe) {
            close(pipefd[0]);
            dup2(pipefd[1], STDOUT_FILENO);
            close(pipefd[1]);
        } else if (opt.stdout_fd >= 0) {
            if (dup2(opt.stdout_fd, STDOUT_FILENO) < 0)
                _exit(125);
        } else {
            if (chdir(dir_s.c_str()) != 0) // stdout_path may be relative to the run directory
                _exit(125);
            int out = open(c.out_path.c_str(), opt.stdout_flags, 0644);
            if (out < 0 || (opt.stdout_at_end && lseek(out, 0, SEEK_END) < 0) || dup2(out, STDOUT_FILENO) < 0)
                _exit(125);
            close(out);
            for (std::size_t at = 0; at < opt.stdout_written.size();) {
                const ssize_t n = write(STDOUT_FILENO, opt.stdout_written.data() + at, opt.stdout_written.size() - at);
                if (n <= 0)
                    _exit(125);
                at += static_cast<std::size_t>(n);
            }
        }
        if (opt.file_size != 0) {
            // A run that writes past it is killed by SIGXFSZ, and leaves no core.
            struct rlimit rl = {opt.file_size, opt.file_size};
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_FSIZE, &rl);
            setrlimit(RLIMIT_CORE, &no_core);
        }
        if (opt.address_space != 0) {
            struct rlimit rl = {opt.address_space, opt.address_space};
            setrlimit(RLIMIT_AS, &rl);
            // Keep a deliberate allocation failure from writing a core file.
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
        }
        if (chdir(dir_s.c_str()) != 0)
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    if (opt.stdout_broken_pipe) {
        close(pipefd[0]);
        close(pipefd[1]);
    }
    return c;
}

inline Result finish(const Child &c) {
    int st = 0;
    while (waitpid(c.pid, &st, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (c.captured)
        r.out = read_file(c.out_path);
    r.err = read_file(c.err_path);
    return r;
}

// Under Wine, now and then (about once in several thousand runs on a busy
// machine, the old builds as much as the new) the runner ends with status
// 1 and nothing on either output, the program never run; or its own
// loader, a Linux program's, fails an assertion as it exits, and says so
// on standard error ("Inconsistency detected by ld.so: dl-fini.c: 87:
// _dl_fini: ...", status 127, once in a whole run of the suite). Neither
// the model nor toklist ever ends so: toklist reports every failure on
// standard error, in words of its own, and a Windows program has no such
// loader. Such a run, if its output was captured (a run to a file of the
// test's own may have changed the file), is the runner's, and is made
// again, twice at most.
inline bool runner_failed(const Result &r) {
    static const std::string loader = "Inconsistency detected by ld.so: ";
    return (r.status == 1 && r.out.empty() && r.err.empty()) || r.err.compare(0, loader.size(), loader) == 0;
}

inline Result run_in(const fs::path &dir, const char *bin, const RunOptions &opt = {}) {
    for (int runs = 1;; ++runs) {
        const Child c = spawn(dir, bin, opt);
        Result r = finish(c);
        if (runs == 3 || runner().empty() || !c.captured || !runner_failed(r))
            return r;
    }
}

// Runs `bin` on `input` as test.txt in a fresh directory.
inline Result run_on(const std::string &input, const char *bin = TOKLIST_BIN, const RunOptions &opt = {}) {
    TempDir dir;
    write_file(dir / "test.txt", input);
    return run_in(dir.path(), bin, opt);
}

// Shows bytes so that a failing comparison can be read.
inline std::string visible(const std::string &s) {
    std::ostringstream o;
    for (unsigned char c : s) {
        if (c == '\n')
            o << "\\n";
        else if (c == '\r')
            o << "\\r";
        else if (c == '\\')
            o << "\\\\";
        else if (c < 0x20 || c >= 0x7f)
            o << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
        else
            o << c;
    }
    return o.str();
}

// The program as built (on an x86-64 machine with AVX2 and BMI2, its
// build for those), as built for any x86-64 alone, with its portable
// splitting path, which machines without SSE2 use, and with its sorted
// store of short keys opened at the table's first growth, when most
// tokens so far were new, and closed after a few hundred repeats.
struct Program {
    const char *name, *path;
};

inline const Program programs[] = {{"toklist", TOKLIST_BIN},
                                   {"baseline", TOKLIST_BASELINE_BIN},
                                   {"portable", TOKLIST_PORTABLE_BIN},
                                   {"store", TOKLIST_STORE_BIN}};

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

inline void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

// Names each instance of a suite by its parameter's name.
inline constexpr auto by_name = [](const auto &info) { return std::string(info.param.name); };

// The plain model's run and `prog`'s on the same test.txt.
struct Pair {
    Result want, got;
};

inline Pair run_with_model(const std::string &input, const char *prog) {
    TempDir dir;
    write_file(dir / "test.txt", input);
    return {run_in(dir.path(), REFERENCE_BIN), run_in(dir.path(), prog)};
}

// Waits up to five seconds for fd to have something to read; what it gave.
inline std::string read_some(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return "";
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// A named pipe as test.txt, opened for writing as soon as toklist opens it.
struct FifoInput {
    TempDir dir;
    int fd = -1;
    std::thread opener;

    FifoInput() {
        if (mkfifo((dir / "test.txt").c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        opener = std::thread([this] { fd = open((dir / "test.txt").c_str(), O_WRONLY); });
    }
    // Once toklist has opened it.
    int writer() {
        opener.join();
        return fd;
    }
    ~FifoInput() {
        if (opener.joinable())
            opener.join();
        if (fd >= 0)
            close(fd);
    }
};

} // namespace toklist_test
