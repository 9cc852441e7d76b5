// Black-box tests: every case writes test.txt into a fresh directory, runs
// the built program there and checks the exact bytes of standard output,
// standard error and the exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    bool close_stdout = false;
    bool stdout_broken_pipe = false; // a pipe whose reader has gone
    rlim_t address_space = 0;        // RLIMIT_AS for the child, 0 for none
};

// Runs `bin` with `dir` as its working directory.
Result run_in(const fs::path &dir, const char *bin, const RunOptions &opt = {}) {
    const std::string out_path = opt.stdout_path ? opt.stdout_path : (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    const std::string dir_s = dir.string();
    int pipefd[2] = {-1, -1};
    if (opt.stdout_broken_pipe && pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        signal(SIGPIPE, SIG_DFL);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(125);
        close(err);
        if (opt.close_stdout) {
            close(STDOUT_FILENO);
        } else if (opt.stdout_broken_pipe) {
            close(pipefd[0]);
            dup2(pipefd[1], STDOUT_FILENO);
            close(pipefd[1]);
        } else {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
                _exit(125);
            close(out);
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
        execl(bin, bin, static_cast<char *>(nullptr));
        _exit(126);
    }
    if (opt.stdout_broken_pipe) {
        close(pipefd[0]);
        close(pipefd[1]);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (!opt.stdout_path && !opt.close_stdout && !opt.stdout_broken_pipe)
        r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Runs `bin` on `input` as test.txt in a fresh directory.
Result run_on(const std::string &input, const char *bin = TOKLIST_BIN, const RunOptions &opt = {}) {
    TempDir dir;
    write_file(dir / "test.txt", input);
    return run_in(dir.path(), bin, opt);
}

// What every input prints as echo: its bytes less the spaces, and less
// whatever follows a zero byte up to the end of that chunk. Only used by
// tests whose inputs hold no zero byte.
std::string without_spaces(std::string s) {
    std::erase(s, ' ');
    return s;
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

// The program as built, and as built with its portable splitting path,
// which machines without SSE2 use.
struct Program {
    const char *name, *path;
};

const Program programs[] = {{"toklist", TOKLIST_BIN}, {"portable", TOKLIST_PORTABLE_BIN}};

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
                      OutputFailure{"closed_stdout", {.close_stdout = true}, "toklist: write error: Bad file descriptor\n"}),
    by_name);

TEST(Output, ClosedPipeEndsTheRunUnsuccessfully) {
    Result r = run_on(rep(1 << 20, 'x') + " y\n", TOKLIST_BIN, {.stdout_broken_pipe = true});
    EXPECT_EQ(r.status, 128 + SIGPIPE);
}

TEST(Memory, ExhaustionIsReportedAndTheEchoFlushed) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // 64 MiB of distinct tokens under a 32 MiB address-space limit.
    std::string input;
    input.reserve(64 << 20);
    for (unsigned i = 0; input.size() < (64u << 20); ++i) {
        std::string n = std::to_string(i);
        input += rep(200 - n.size(), 'q') + n + (i % 4 ? " " : "\n");
    }
    Result r = run_on(input, TOKLIST_BIN, {.address_space = 32u << 20});
    EXPECT_EQ(r.err, "toklist: out of memory\n");
    EXPECT_EQ(r.status, 1);
    const std::string echo = without_spaces(input);
    EXPECT_FALSE(r.out.empty());
    EXPECT_LT(r.out.size(), echo.size());
    EXPECT_TRUE(echo.compare(0, r.out.size(), r.out) == 0) << "stdout is not a prefix of the echo";
}

} // namespace
