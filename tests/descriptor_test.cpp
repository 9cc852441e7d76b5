// Standard input and output that are not plain files, and standard
// output that is test.txt itself: named pipes, non-blocking pipes, a
// terminal, the same file.

#include "harness.h"

namespace {

using namespace toklist_test;

class NamedPipe : public ::testing::TestWithParam<Program> {};

TEST_P(NamedPipe, ReadsLikeAFile) {
    TOKLIST_NEEDS(named_pipe);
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
    TOKLIST_NEEDS(posix_files);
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

TEST(Output, AtATerminalEachLineShowsWhenComplete) {
    TOKLIST_NEEDS(terminal);
    TOKLIST_NEEDS(named_pipe);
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
    bool empty = false; // test.txt has no bytes to start with
};

void PrintTo(const SameFile &f, std::ostream *os) { *os << f.name; }

class OutputIsInput : public ::testing::TestWithParam<SameFile> {};

TEST_P(OutputIsInput, IsRefusedWhereTheEchoWouldBeReadBack) {
    const SameFile &f = GetParam();
    if (f.refused)
        TOKLIST_NEEDS(named_output);
    // More than the output buffer holds, so that echo written before the
    // end of the input would be read back: an echo with no spaces and no
    // zero bytes reproduces itself, and the file would grow without end.
    std::string input;
    for (int i = 0; i < 20000 && !f.empty; ++i)
        input += "lorem ipsum dolor\n";
    TempDir dir;
    write_file(dir / "test.txt", input);
    // A run that loops is stopped by the limit rather than filling the disk.
    const rlim_t limit = 16 << 20;
    Result r = run_in(dir.path(), TOKLIST_BIN,
                      {.stdout_path = "test.txt", .stdout_flags = f.flags, .stdout_at_end = f.at_end,
                       .stdout_written = f.written_first ? input : "", .file_size = limit});
    if (f.refused) {
        EXPECT_EQ(r.err, text_stream("toklist: test.txt: input file is output file\n"));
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
                                           SameFile{"emptied_first", O_WRONLY | O_TRUNC, false, false, false}, // >
                                           // >> to an empty test.txt: nothing to read back
                                           SameFile{"empty_appended", O_WRONLY | O_APPEND, false, false, false, true}),
                         by_name);

// On Windows, test.txt appended to by the system's own shell, whose
// redirection hands toklist a handle that names its file.
TEST(Output, AppendingToTheInputThroughWindowsRedirectionIsRefused) {
    if (!target_windows)
        GTEST_SKIP() << "Windows only: elsewhere OutputIsInput covers every shape";
    const std::string input = "some words\nto read\n";
    TempDir dir;
    write_file(dir / "test.txt", input);
    std::string exe = std::string("Z:") + TOKLIST_BIN; // Wine's drive for the root
    for (char &c : exe)
        if (c == '/')
            c = '\\';
    Result r = run_in(dir.path(), "cmd", {.args = {"/c", exe + " >> test.txt"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "test.txt") == input) << "test.txt was changed";
    // An empty test.txt has nothing to read back: allowed, as elsewhere.
    write_file(dir / "test.txt", "");
    r = run_in(dir.path(), "cmd", {.args = {"/c", exe + " >> test.txt"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "test.txt"), "");
}

} // namespace
