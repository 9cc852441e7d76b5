// Inputs that cannot be opened, reads that fail and writes that fail:
// each reported as the system gives it, with status 1, or an empty run.

#include "harness.h"

namespace {

using namespace toklist_test;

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
    TOKLIST_NEEDS(posix_files);
    // Reading /proc/self/mem at offset 0 fails with EIO.
    TempDir dir;
    fs::create_symlink("/proc/self/mem", dir / "test.txt");
    Result r = run_in(dir.path(), TOKLIST_BIN);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "toklist: test.txt: Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

struct OutputFailure {
    const char *name;
    RunOptions opt;
    std::string err;
};

void PrintTo(const OutputFailure &f, std::ostream *os) { *os << f.name; }

class FailedWrite : public ::testing::TestWithParam<OutputFailure> {};

TEST_P(FailedWrite, IsReportedWithStatusOne) {
    if (!GetParam().opt.env.empty())
        TOKLIST_NEEDS(fault_library);
    Result r = run_on("some words\nto write\n", TOKLIST_BIN, GetParam().opt);
    EXPECT_EQ(r.err, text_stream(GetParam().err));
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
    if (target_windows) { // no SIGPIPE there: the write fails
        EXPECT_EQ(r.err, text_stream("toklist: write error: Broken pipe\n"));
        EXPECT_EQ(r.status, 1);
    } else {
        EXPECT_EQ(r.status, 128 + SIGPIPE);
    }
}

// The tokens of an input that has no zero byte and no line of 999 bytes

// ---------------------------------------------------------------------
// A read error part way: what was read is echoed and listed as at the end
// of the input, then the error is reported.

class ReadErrorAfter : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadErrorAfter, ListsWhatWasReadThenReports) {
    TOKLIST_NEEDS(fault_library);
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

} // namespace
