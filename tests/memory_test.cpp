// Memory that runs out: the echo of every token handled before is
// written out, then the report, status 1, at any point of the run.

#include "harness.h"
#include "model.h"

#include <cstdint>
#include <cstdio>

namespace {

using namespace toklist_test;

// The input's tokens, in order.
std::vector<std::string> tokens_of(const std::string &input) { return toklist_model::tokens(input); }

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
    TOKLIST_NEEDS(address_limit);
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
    TOKLIST_NEEDS(fault_library);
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

// At every address-space limit at which prog starts at all, a run on
// input ends with the right bytes, or with the report and status 1:
// never a signal.
void expect_result_or_report_at_every_limit(const char *prog, const std::string &input) {
    constexpr rlim_t step = 8 << 10;
    TempDir empty;
    rlim_t start = 512 << 10;
    while (start < (64u << 20) && run_in(empty.path(), prog, {.address_space = start}).status != 0)
        start += step;
    ASSERT_LT(start, 64u << 20) << "the program does not start under any limit below 64 MiB";

    const Result want = run_on(input, REFERENCE_BIN);
    TempDir dir;
    write_file(dir / "test.txt", input);
    int completed = 0;
    // Through the start-up window in small steps, then on to a limit that suffices.
    for (rlim_t limit = start; limit < start + (24u << 20); limit += limit < start + (1u << 20) ? step : 64 * step) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        Result r = run_in(dir.path(), prog, {.address_space = limit});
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

TEST(Memory, EveryLimitEndsInResultOrReport) {
    TOKLIST_NEEDS(address_limit);
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // Enough distinct tokens to grow the arena and the table once.
    expect_result_or_report_at_every_limit(TOKLIST_BIN, distinct_tokens(3 << 20));
}

// The same where the keys go to the sorted stores, which the store build
// opens early: its pool blocks and the records that list them run out at
// every point. Short keys, then keys of 9 to 16 bytes, nearly all new.
TEST(Memory, EveryLimitInTheStoresEndsInResultOrReport) {
    TOKLIST_NEEDS(address_limit);
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    for (const std::size_t width : {8, 12}) {
        SCOPED_TRACE("keys of " + std::to_string(width) + " bytes");
        std::string input;
        char buf[32];
        for (std::uint64_t i = 0; input.size() < (3u << 20); ++i) {
            std::snprintf(buf, sizeof buf, "%0*llx", static_cast<int>(width),
                          static_cast<unsigned long long>((i * 0x9e3779b97f4a7c15) >> (64 - 4 * width)));
            input += buf;
            input += i % 8 ? ' ' : '\n';
        }
        expect_result_or_report_at_every_limit(TOKLIST_STORE_BIN, input);
    }
}

} // namespace
