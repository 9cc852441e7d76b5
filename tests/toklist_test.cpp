// Black-box tests: every case writes test.txt into a fresh directory, runs
// the built program there and checks the exact bytes of standard output,
// standard error and the exit status.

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

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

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

void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path &p) {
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
};

// The environment that preloads the fault library with these settings.
std::vector<std::string> faults(std::vector<std::string> settings) {
    settings.push_back("LD_PRELOAD="s + FAULT_LIB);
    // The sanitizers' runtime wants to be loaded first; here it comes second.
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// Starts `bin` with `dir` as its working directory; finish() waits for it.
struct Child {
    pid_t pid;
    std::string out_path, err_path;
    bool captured; // whether out_path holds its standard output
};

Child spawn(const fs::path &dir, const char *bin, const RunOptions &opt = {}) {
    Child c;
    c.out_path = opt.stdout_path ? opt.stdout_path : (dir / ".stdout").string();
    c.err_path = (dir / ".stderr").string();
    c.captured = !opt.stdout_path && opt.stdout_fd < 0 && !opt.close_stdout && !opt.stdout_broken_pipe;
    const std::string dir_s = dir.string();
    std::vector<char *> envp;
    for (const std::string &e : opt.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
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
        execle(bin, bin, static_cast<char *>(nullptr), envp.data());
        _exit(126);
    }
    if (opt.stdout_broken_pipe) {
        close(pipefd[0]);
        close(pipefd[1]);
    }
    return c;
}

Result finish(const Child &c) {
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

Result run_in(const fs::path &dir, const char *bin, const RunOptions &opt = {}) { return finish(spawn(dir, bin, opt)); }

// Runs `bin` on `input` as test.txt in a fresh directory.
Result run_on(const std::string &input, const char *bin = TOKLIST_BIN, const RunOptions &opt = {}) {
    TempDir dir;
    write_file(dir / "test.txt", input);
    return run_in(dir.path(), bin, opt);
}

// Shows bytes so that a failing comparison can be read.
std::string visible(const std::string &s) {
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

std::string rep(std::size_t n, char c) { return std::string(n, c); }

// ---------------------------------------------------------------------
// The shapes of input that matter, with the exact output each must give.

struct Case {
    const char *name;
    std::string input;
    std::string output;
};

std::vector<Case> cases() {
    const std::string a998 = rep(998, 'a'), a999 = rep(999, 'a');
    return {
        {"empty_file", "", ""},
        {"repeated_words", "b a a\n", "baa\n" "a\n" "a\n\n" "b\n"},
        {"a_word_many_times", "w w w w\nw", "wwww\nw" "w\n" "w\n\n"},
        {"runs_of_spaces_no_final_newline", "cat   dog", "catdog" "cat\n" "dog\n"},
        {"leading_and_trailing_spaces", "  x  y  \n", "xy\n" "\n\n" "x\n" "y\n"},
        {"crlf_line", "x\r\nx y\n", "x\r\nxy\n" "x\n" "x\r\n\n" "y\n\n"},
        {"only_spaces", "   ", ""},
        {"spaces_then_newline", "  \n", "\n" "\n\n"},
        {"empty_lines", "\n\n\n", "\n\n\n" "\n\n"},
        {"tab_is_not_a_separator", "a\tb c", "a\tbc" "a\tb\n" "c\n"},
        {"zero_byte_ends_its_chunk", "ab\0cd\nef\n"s, "abef\n" "ab\n" "ef\n\n"},
        {"chunk_starting_with_zero_byte", "\0abc\nd"s, "d" "d\n"},
        {"zero_byte_skip_ends_at_999_bytes", "a\0"s + rep(996, 'b') + "cc\n", "ac\n" "a\n" "c\n\n"},
        {"high_bytes_order_last", "\xc3\xa9 z \x7f \x80", "\xc3\xa9z\x7f\x80" "z\n" "\x7f\n" "\x80\n" "\xc3\xa9\n"},
        {"prefix_orders_first", "ab a abc", "abaabc" "a\n" "ab\n" "abc\n"},
        {"line_of_998", a998 + "\n", a998 + "\n" + a998 + "\n\n"},
        {"line_of_999", a999 + "\n", a999 + "\n" + "\n\n" + a999 + "\n"},
        {"line_of_1000", a999 + "a\n", a999 + "a\n" + "a\n\n" + a999 + "\n"},
        {"line_of_1500", a999 + rep(501, 'a') + "\n",
         a999 + rep(501, 'a') + "\n" + rep(501, 'a') + "\n\n" + a999 + "\n"},
        {"token_cut_at_999_after_spaces", "x "s + rep(997, 'b') + "c d\n",
         "x"s + rep(997, 'b') + "cd\n" + "b" + rep(996, 'b') + "\n" + "c\n" + "d\n\n" + "x\n"},
        {"second_chunk_of_a_line_counts_from_its_start", rep(999, 'a') + rep(998, 'b') + "cd\n",
         rep(999, 'a') + rep(998, 'b') + "cd\n" + rep(999, 'a') + "\n" + rep(998, 'b') + "c\n" + "d\n\n"},
    };
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The program as built (on an x86-64 machine with AVX2 and BMI2, its
// build for those), as built for any x86-64 alone, and with its portable
// splitting path, which machines without SSE2 use.
struct Program {
    const char *name, *path;
};

const Program programs[] = {
    {"toklist", TOKLIST_BIN}, {"baseline", TOKLIST_BASELINE_BIN}, {"portable", TOKLIST_PORTABLE_BIN}};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

// Names each instance of a suite by its parameter's name.
constexpr auto by_name = [](const auto &info) { return std::string(info.param.name); };

class Listing : public ::testing::TestWithParam<std::tuple<Program, Case>> {};

TEST_P(Listing, PrintsExactBytes) {
    const auto &[prog, c] = GetParam();
    Result r = run_on(c.input, prog.path);
    EXPECT_EQ(visible(r.out), visible(c.output));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Listing, ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(cases())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------
// Differential test against the plain model, on random inputs shaped to
// hit the chunk and token edges.

std::string random_input(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    const std::size_t target = below(4) == 0 ? 2000 + below(20000) : below(5000);
    std::string s;
    std::size_t line_start = 0;
    while (s.size() < target) {
        switch (below(12)) {
        case 0:
        case 1:
        case 2: { // a word from a small alphabet, so that words repeat
            std::size_t n = 1 + below(6);
            for (std::size_t i = 0; i < n; ++i)
                s.push_back(static_cast<char>('a' + below(3)));
            break;
        }
        case 3:
            s.append(1 + below(6), ' ');
            break;
        case 4:
            s += below(3) == 0 ? "\r\n" : "\n";
            line_start = s.size();
            break;
        case 5: { // finish the line with its newline close to the 999th byte
            std::size_t want = line_start + 995 + below(9);
            while (s.size() < want)
                s.push_back(below(5) == 0 ? ' ' : static_cast<char>('p' + below(2)));
            s.push_back('\n');
            line_start = s.size();
            break;
        }
        case 6: // a run of non-space bytes around or past the chunk limit
            s.append(below(2) ? 990 + below(20) : 1000 + below(2500), static_cast<char>('k' + below(2)));
            break;
        case 7:
            s.push_back('\0');
            break;
        case 8:
            s.push_back('\r');
            break;
        case 9: // bytes from 0x80 up
            for (std::size_t n = 1 + below(4); n > 0; --n)
                s.push_back(static_cast<char>(0x80 + below(128)));
            break;
        case 10: // raw bytes of any value
            for (std::size_t n = 1 + below(8); n > 0; --n) {
                s.push_back(static_cast<char>(below(256)));
                if (s.back() == '\n')
                    line_start = s.size();
            }
            break;
        case 11:
            s.append(20 + below(80), ' ');
            break;
        }
    }
    if (!s.empty() && below(2) == 0 && s.back() != '\n')
        s.push_back('\n');
    return s;
}

// The plain model's run and `prog`'s on the same test.txt.
struct Pair {
    Result want, got;
};

Pair run_with_model(const std::string &input, const char *prog) {
    TempDir dir;
    write_file(dir / "test.txt", input);
    return {run_in(dir.path(), REFERENCE_BIN), run_in(dir.path(), prog)};
}

class Differential : public ::testing::TestWithParam<Program> {};

TEST_P(Differential, MatchesPlainModelOnRandomInputs) {
    const Program &prog = GetParam();
    constexpr std::uint64_t seeds = 300;
    int failures = 0;
    for (std::uint64_t seed = 1; seed <= seeds && failures < 3; ++seed) {
        const std::string input = random_input(seed);
        const auto [want, got] = run_with_model(input, prog.path);
        if (got.out == want.out && got.err.empty() && got.status == 0)
            continue;
        ++failures;
        fs::create_directories(FAILURE_DIR);
        const fs::path kept = fs::path(FAILURE_DIR) / (std::string(prog.name) + "-seed-" + std::to_string(seed) + ".txt");
        write_file(kept, input);
        ADD_FAILURE() << prog.name << ": seed " << seed << " differs (status " << got.status << ", stderr \""
                      << got.err << "\"); input kept as " << kept;
    }
}

// Enough distinct tokens to grow the table several times and to take the
// listing's sort through all its levels, in an order far from sorted.
TEST_P(Differential, ManyDistinctTokensMatchPlainModel) {
    std::mt19937_64 rng(99);
    std::string input;
    for (int i = 0; i < 600000; ++i) {
        const std::uint64_t r = rng();
        // Shared prefixes of eight bytes and more, and repeats.
        input += (r & 1 ? "prefix--" : "") + std::to_string(r % 400000) + (r % 7 == 0 ? "\n" : " ");
    }
    const auto [want, got] = run_with_model(input, GetParam().path);
    EXPECT_TRUE(got.out == want.out) << "outputs differ";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// So many distinct short tokens that the table passes half load at its
// large sizes, and the sort of the short keys needs a second copy of its
// own rather than the table's free slots. All begin with the same byte,
// so that the sort skips that byte and ends in the second copy.
TEST_P(Differential, MillionsOfShortTokensMatchPlainModel) {
    std::mt19937_64 rng(7);
    std::string input;
    input.reserve(24 << 20);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 2600000; ++i) {
        std::uint64_t r = rng();
        input.push_back('z');
        for (int j = 0; j < 6; ++j, r /= 36)
            input.push_back(digits[r % 36]);
        input.push_back(i % 16 == 15 ? '\n' : ' ');
    }
    const auto [want, got] = run_with_model(input, GetParam().path);
    EXPECT_TRUE(got.out == want.out) << "outputs differ";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(programs),
                         by_name);

// ---------------------------------------------------------------------
// Inputs that are not plain files, and the failure paths.

TEST(Input, UnopenableFileGivesNoOutputAndSuccess) {
    const struct {
        const char *name;
        void (*make)(const fs::path &);
    } setups[] = {
        {"missing", [](const fs::path &) {}},
        {"directory", [](const fs::path &p) { fs::create_directory(p); }},
    };
    for (const auto &setup : setups) {
        SCOPED_TRACE(setup.name);
        TempDir dir;
        setup.make(dir / "test.txt");
        Result r = run_in(dir.path(), TOKLIST_BIN);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Input, ReadErrorIsReportedAfterTheListing) {
    // Reading /proc/self/mem at offset 0 fails with EIO.
    TempDir dir;
    fs::create_symlink("/proc/self/mem", dir / "test.txt");
    Result r = run_in(dir.path(), TOKLIST_BIN);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "toklist: test.txt: Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

class NamedPipe : public ::testing::TestWithParam<Program> {};

TEST_P(NamedPipe, ReadsLikeAFile) {
    // Written in small pieces, so that reads return short counts that cut
    // through chunks and tokens.
    std::string input;
    for (int i = 0; i < 60; ++i)
        input += "word" + std::to_string(i % 7) + (i % 5 ? " " : "\n") + (i % 13 ? "" : rep(1200, 'z'));
    Result want = run_on(input, REFERENCE_BIN);

    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "test.txt").c_str(), 0644), 0);
    std::thread writer([&] {
        int fd = open((dir / "test.txt").c_str(), O_WRONLY);
        for (std::size_t i = 0; fd >= 0 && i < input.size(); i += 37) {
            std::size_t n = std::min<std::size_t>(37, input.size() - i);
            if (write(fd, input.data() + i, n) != static_cast<ssize_t>(n))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (fd >= 0)
            close(fd);
    });
    Result r = run_in(dir.path(), GetParam().path);
    writer.join();
    EXPECT_EQ(visible(r.out), visible(want.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, NamedPipe, ::testing::ValuesIn(programs),
                         by_name);

struct OutputFailure {
    const char *name;
    RunOptions opt;
    std::string err;
};

void PrintTo(const OutputFailure &f, std::ostream *os) { *os << f.name; }

class FailedWrite : public ::testing::TestWithParam<OutputFailure> {};

TEST_P(FailedWrite, IsReportedWithStatusOne) {
    Result r = run_on("some words\nto write\n", TOKLIST_BIN, GetParam().opt);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Output, FailedWrite,
    ::testing::Values(OutputFailure{"full_disk", {.stdout_path = "/dev/full"}, "toklist: write error: No space left on device\n"},
                      OutputFailure{"closed_stdout", {.close_stdout = true}, "toklist: write error: Bad file descriptor\n"},
                      // A write that takes nothing and reports nothing must not be retried for ever.
                      OutputFailure{"write_returns_zero",
                                    {.env = faults({"TOKLIST_FAULT_WRITE_AFTER=0", "TOKLIST_FAULT_WRITE=zero"})},
                                    "toklist: write error: No space left on device\n"},
                      OutputFailure{"write_returns_zero_part_way",
                                    {.env = faults({"TOKLIST_FAULT_WRITE_AFTER=7", "TOKLIST_FAULT_WRITE=zero"})},
                                    "toklist: write error: No space left on device\n"},
                      OutputFailure{"write_fails_part_way",
                                    {.env = faults({"TOKLIST_FAULT_WRITE_AFTER=7", "TOKLIST_FAULT_WRITE=eio"})},
                                    "toklist: write error: Input/output error\n"}),
    by_name);

TEST(Output, ClosedPipeEndsTheRunUnsuccessfully) {
    Result r = run_on(rep(1 << 20, 'x') + " y\n", TOKLIST_BIN, {.stdout_broken_pipe = true});
    EXPECT_EQ(r.status, 128 + SIGPIPE);
}

// The tokens of an input that has no zero byte and no line of 999 bytes
// or more, in order.
std::vector<std::string> tokens_of(const std::string &input) {
    std::vector<std::string> toks;
    std::string cur;
    for (char c : input) {
        if (c == ' ') {
            if (!cur.empty())
                toks.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
            if (c == '\n')
                toks.push_back(std::move(cur)), cur.clear();
        }
    }
    if (!cur.empty())
        toks.push_back(cur);
    return toks;
}

// Distinct tokens of 200 bytes, four to a line, until `bytes`.
std::string distinct_tokens(std::size_t bytes) {
    std::string input;
    input.reserve(bytes + 256);
    for (unsigned i = 0; input.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        input += rep(200 - n.size(), 'q') + n + (i % 4 ? " " : "\n");
    }
    return input;
}

TEST(Memory, ExhaustionWritesOutTheEchoOfEveryTokenBefore) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // 64 MiB of distinct tokens under a 32 MiB address-space limit.
    const std::string input = distinct_tokens(64 << 20);
    Result r = run_on(input, TOKLIST_BIN, {.address_space = 32u << 20});
    EXPECT_EQ(r.err, "toklist: out of memory\n");
    EXPECT_EQ(r.status, 1);
    // Nothing lost: the echo stops at the end of a token, and is the echo
    // of every token before that.
    std::string echo;
    for (const std::string &t : tokens_of(input)) {
        if (echo.size() >= r.out.size())
            break;
        echo += t;
    }
    EXPECT_GT(r.out.size(), std::size_t{1} << 20);
    EXPECT_EQ(r.out.size(), echo.size()) << "the echo does not end at the end of a token";
    EXPECT_TRUE(r.out == echo) << "the echo is not that of the tokens before";
}

// Memory that runs out at a known point of the input: every token that
// ends before it must be in the echo that is written out, even though
// less than a buffer of output has come together.
TEST(Memory, ExhaustionPartWayWritesOutEveryTokenReadBefore) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the fault library cannot take allocation from AddressSanitizer";
#endif
    const std::string input = distinct_tokens(1 << 20);
    const std::size_t n = 100003;
    const std::size_t whole = input.find_last_of(" \n", n - 1) + 1; // the bytes of tokens that end before n
    const std::vector<std::string> toks = tokens_of(input);
    const std::size_t before = tokens_of(input.substr(0, whole)).size();
    Result r = run_on(input, TOKLIST_BIN, {.env = faults({"TOKLIST_FAULT_NOMEM_AFTER=" + std::to_string(n)})});
    EXPECT_EQ(r.err, "toklist: out of memory\n");
    EXPECT_EQ(r.status, 1);
    std::string echo;
    std::size_t k = 0;
    while (k < toks.size() && echo.size() < r.out.size())
        echo += toks[k++];
    EXPECT_TRUE(r.out == echo) << "the echo does not end at the end of a token";
    EXPECT_GE(k, before) << "tokens read before memory ran out are missing from the echo";
}

// At every address-space limit at which toklist starts at all, a run ends
// with the right bytes, or with the report and status 1: never a signal.
TEST(Memory, EveryLimitEndsInResultOrReport) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    constexpr rlim_t step = 8 << 10;
    TempDir empty;
    rlim_t start = 512 << 10;
    while (start < (64u << 20) && run_in(empty.path(), TOKLIST_BIN, {.address_space = start}).status != 0)
        start += step;
    ASSERT_LT(start, 64u << 20) << "toklist does not start under any limit below 64 MiB";

    // Enough distinct tokens to grow the arena and the table once.
    const std::string input = distinct_tokens(3 << 20);
    const Result want = run_on(input, REFERENCE_BIN);
    TempDir dir;
    write_file(dir / "test.txt", input);
    int completed = 0;
    // Through the start-up window in small steps, then on to a limit that suffices.
    for (rlim_t limit = start; limit < start + (24u << 20); limit += limit < start + (1u << 20) ? step : 64 * step) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        Result r = run_in(dir.path(), TOKLIST_BIN, {.address_space = limit});
        if (r.status == 0) {
            ++completed;
            ASSERT_TRUE(r.out == want.out) << "the output differs";
            ASSERT_EQ(r.err, "");
        } else {
            ASSERT_EQ(r.status, 1);
            ASSERT_EQ(r.err, "toklist: out of memory\n");
            ASSERT_TRUE(want.out.compare(0, r.out.size(), r.out) == 0) << "stdout is not a prefix of the output";
        }
    }
    EXPECT_GT(completed, 0) << "no limit let the run complete";
}

// ---------------------------------------------------------------------
// A read error part way: what was read is echoed and listed as at the end
// of the input, then the error is reported.

class ReadErrorAfter : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadErrorAfter, ListsWhatWasReadThenReports) {
    const std::size_t n = GetParam();
    std::string input;
    for (int i = 0; input.size() < 600000; ++i) {
        input += 'w';
        input += std::to_string(i % 5000);
        input += i % 9 ? ' ' : '\n';
    }
    const Result want = run_on(input.substr(0, n), REFERENCE_BIN);
    TempDir dir;
    write_file(dir / "test.txt", input);
    Result r = run_in(dir.path(), TOKLIST_BIN, {.env = faults({"TOKLIST_FAULT_READ_EIO_AFTER=" + std::to_string(n)})});
    EXPECT_GT(want.out.size(), n / 2);
    EXPECT_TRUE(r.out == want.out) << "the output is not that of the bytes read";
    EXPECT_EQ(r.err, "toklist: test.txt: Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

// The read buffer holds 256 KiB: the error after whole reads, and inside
// one, within a token.
INSTANTIATE_TEST_SUITE_P(Bytes, ReadErrorAfter, ::testing::Values(262144, 524288, 100003, 300001));

// ---------------------------------------------------------------------
// Standard output that is not a plain file.

// Reads everything from fd until its writers have gone, slowly: a
// millisecond between reads of 4 KiB.
std::string read_slowly(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(Output, NonBlockingPipeWithASlowReaderGetsEverything) {
    std::string input;
    for (int i = 0; input.size() < 400000; ++i)
        input += "token" + std::to_string(i) + (i % 11 ? " " : "\n");
    const Result want = run_on(input, REFERENCE_BIN);
    ASSERT_GT(want.out.size(), std::size_t{600000}); // far more than a pipe holds

    TempDir dir;
    write_file(dir / "test.txt", input);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    Child c = spawn(dir.path(), TOKLIST_BIN, {.stdout_fd = fds[1]});
    close(fds[1]);
    const std::string got = read_slowly(fds[0]);
    close(fds[0]);
    Result r = finish(c);
    EXPECT_EQ(got.size(), want.out.size());
    EXPECT_TRUE(got == want.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Waits up to five seconds for fd to have something to read; what it gave.
std::string read_some(int fd) {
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

TEST(Output, AtATerminalEachLineShowsWhenComplete) {
    int master, slave;
    struct termios raw;
    cfmakeraw(&raw); // no translation of line ends: the bytes as written
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    FifoInput fifo;
    Child c = spawn(fifo.dir.path(), TOKLIST_BIN, {.stdout_fd = slave});
    close(slave);
    const int w = fifo.writer();
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "hello world\nsecond", 18), 18);
    std::string seen;
    while (seen.size() < 11) {
        std::string got = read_some(master);
        if (got.empty())
            break;
        seen += got;
    }
    EXPECT_EQ(visible(seen), "helloworld\\n") << "the first line did not show while test.txt was still open";
    close(fifo.fd), fifo.fd = -1;
    for (std::string got; !(got = read_some(master)).empty();)
        seen += got;
    Result r = finish(c);
    close(master);
    EXPECT_EQ(visible(seen), visible("helloworld\nsecond" "hello\n" "second\n" "world\n\n"));
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------
// Standard output that is test.txt itself.

struct SameFile {
    const char *name;
    int flags;
    bool at_end;
    bool written_first; // test.txt's bytes written through standard output before toklist runs
    bool refused;
};

void PrintTo(const SameFile &f, std::ostream *os) { *os << f.name; }

class OutputIsInput : public ::testing::TestWithParam<SameFile> {};

TEST_P(OutputIsInput, IsRefusedWhereTheEchoWouldBeReadBack) {
    const SameFile &f = GetParam();
    // More than the output buffer holds, so that echo written before the
    // end of the input would be read back: an echo with no spaces and no
    // zero bytes reproduces itself, and the file would grow without end.
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += "lorem ipsum dolor\n";
    TempDir dir;
    write_file(dir / "test.txt", input);
    // A run that loops is stopped by the limit rather than filling the disk.
    const rlim_t limit = 16 << 20;
    Result r = run_in(dir.path(), TOKLIST_BIN,
                      {.stdout_path = "test.txt", .stdout_flags = f.flags, .stdout_at_end = f.at_end,
                       .stdout_written = f.written_first ? input : "", .file_size = limit});
    if (f.refused) {
        EXPECT_EQ(r.err, "toklist: test.txt: input file is output file\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(read_file(dir / "test.txt") == input) << "test.txt was changed";
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "test.txt"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Output, OutputIsInput,
                         ::testing::Values(SameFile{"appended", O_WRONLY | O_APPEND, false, false, true}, // >>
                                           // { echo x; toklist; } >> test.txt: at the end, but appended to
                                           SameFile{"appended_after_a_write", O_WRONLY | O_APPEND, true, false, true},
                                           SameFile{"written_from_start", O_WRONLY, false, false, true}, // 1<>
                                           // 1<> test.txt, then a seek to the end
                                           SameFile{"written_at_its_end", O_WRONLY, true, false, true},
                                           // { cat part.txt; toklist; } > test.txt
                                           SameFile{"written_after_its_bytes", O_WRONLY | O_CREAT | O_TRUNC, false, true, true},
                                           SameFile{"emptied_first", O_WRONLY | O_TRUNC, false, false, false}), // >
                         by_name);

// ---------------------------------------------------------------------
// Hostile and large inputs.

// Tokens crafted to collide in the table under the fixed key of the
// toklist-fixedkey build: the output must not change, however slow.
TEST(Input, CollidingTokensAreListedExactly) {
    TempDir dir;
    const std::string flood = (dir / "flood").string();
    const std::string cmd = std::string(CORPUS_BIN) + " flood 0.02 " + flood;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Twice over, so that each token is also looked up in its long cluster.
    const std::string input = read_file(flood) + read_file(flood);
    ASSERT_GT(input.size(), std::size_t{30000});
    write_file(dir / "test.txt", input);
    const Result want = run_in(dir.path(), REFERENCE_BIN);
    for (const char *bin : {TOKLIST_FIXEDKEY_BIN, TOKLIST_BIN}) {
        SCOPED_TRACE(bin);
        Result r = run_in(dir.path(), bin);
        EXPECT_TRUE(r.out == want.out) << "outputs differ";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The first long token of a file, whose hash, under the fixed key, has
// the 16 low bits that the table keeps of it zero, and which itself sits
// at the table's offset 0: seen again and again, it is listed once.
TEST(Input, LongTokenWithALowZeroHashIsListedOnce) {
    TempDir dir;
    const std::string path = (dir / "test.txt").string();
    const std::string cmd = std::string(CORPUS_BIN) + " lowzero 0.001 " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_GT(read_file(path).size(), std::size_t{1000});
    const Result want = run_in(dir.path(), REFERENCE_BIN);
    for (const char *bin : {TOKLIST_FIXEDKEY_BIN, TOKLIST_BIN}) {
        SCOPED_TRACE(bin);
        Result r = run_in(dir.path(), bin);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Tokens that differ in a single bit hash apart under every key, on the
// word size of the programs under test (the 32-bit pass builds the mix
// from 32-bit products): a bit that never reached the hash would let a
// file of such tokens collide whatever the run's key, and make the table
// quadratic.
TEST(Hash, EveryBitOfATokenReachesItsHash) {
    TempDir dir;
    Result r = run_in(dir.path(), HASH_CHECK_BIN);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(", 0 failures\n"), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

// A sparse test.txt past 4 GiB, with tokens before, across and after 2^31
// and 2^32: read whole on 32-bit builds too.
TEST(Input, FilesPastFourGibAreReadWhole) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "4 GiB through the sanitizers take too long";
#endif
    TempDir dir;
    const fs::path path = dir / "test.txt";
    {
        std::ofstream f(path, std::ios::binary);
        f << "start ";
    }
    std::error_code ec;
    fs::resize_file(path, (std::uintmax_t{1} << 32) + 4096, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    auto put = [&](std::uintmax_t at, const std::string &bytes) {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(f.good());
    };
    // The newlines end the zero bytes' chunks; neither falls on a 999-byte
    // cut (2^31 - 14 and 2^32 - 14 are not multiples of 999 bytes on from
    // the chunk before), and each straddle token crosses its power of two.
    put((std::uintmax_t{1} << 31) - 14, "\nbefore31 straddle31 after31\n");
    put((std::uintmax_t{1} << 32) - 14, "\nbefore32 straddle32 after32\n");
    Result r = run_in(dir.path(), TOKLIST_BIN);
    fs::remove(path);
    EXPECT_EQ(visible(r.out), visible("start" "before31straddle31after31\n" "before32straddle32after32\n"
                                      "after31\n\n" "after32\n\n" "before31\n" "before32\n" "start\n"
                                      "straddle31\n" "straddle32\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------
// The system-call filter: in place from before the first byte is read.

TEST(Sandbox, IsInPlaceWhileReading) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizer build has no filter";
#endif
    if (read_file("/proc/self/status").find("Seccomp:") == std::string::npos)
        GTEST_SKIP() << "this kernel has no seccomp";
    FifoInput fifo;
    Child c = spawn(fifo.dir.path(), TOKLIST_BIN);
    const int w = fifo.writer(); // toklist has opened test.txt and waits for its first byte
    ASSERT_GE(w, 0);
    const std::string status_path = "/proc/" + std::to_string(c.pid) + "/status";
    std::string mode;
    for (int i = 0; i < 500 && mode != "2"; ++i) {
        const std::string st = read_file(status_path);
        const std::size_t at = st.find("Seccomp:");
        if (at != std::string::npos)
            mode = st.substr(st.find_first_not_of(" \t", at + 8), 1);
        if (mode != "2")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mode, "2") << "no filter while test.txt is read";
    ASSERT_EQ(write(w, "b a a\n", 6), 6);
    close(fifo.fd), fifo.fd = -1;
    Result r = finish(c);
    EXPECT_EQ(visible(r.out), visible("baa\n" "a\n" "a\n\n" "b\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------
// The manual page.

TEST(ManPage, ShowsTheVersionAndPassesLint) {
    const std::string page = read_file(MAN_PAGE);
    EXPECT_NE(page.find("\n" TOKLIST_VERSION ".\n"), std::string::npos) << "the page is not of version " TOKLIST_VERSION;
    if (std::system("command -v mandoc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mandoc is not installed";
    TempDir dir;
    const std::string cmd = "mandoc -Tlint " + std::string(MAN_PAGE) + " > " + (dir / "lint").string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // What lint says of the page; not that this machine's index of pages
    // is out of date, which it adds when a page refers to others.
    std::istringstream lint(read_file(dir / "lint"));
    std::string said;
    for (std::string line; std::getline(lint, line);)
        if (line.find("mandoc.db") == std::string::npos)
            said += line + "\n";
    EXPECT_EQ(said, "");
}

} // namespace
