// The benchmark's floor (bench/floor.cpp) must do the work it claims to
// time: each of its passes echoes every token, across the reader's
// blocks, and its listing and toklist's own run print what toklist does.

#include "harness.h"
#include "model.h"

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace toklist_test;

// Words of a small vocabulary and some long distinct ones, over a few of
// the reader's 256 KiB blocks, so that tokens in flight meet a block's
// end; lines well under a chunk, no zero byte: the echo is the input
// without its spaces.
std::string floor_input() {
    std::mt19937_64 rng(20261221);
    std::string s;
    while (s.size() < 700'000) {
        const std::uint64_t r = rng();
        s += r % 7 == 0 ? "a-long-distinct-token-" : "w";
        s += std::to_string(r % 7 == 0 ? r % 100'000 : r % 3000);
        s += r % 11 == 0 ? '\n' : ' ';
    }
    return s;
}

TEST(Floor, EachPassEchoesEveryTokenAndTheRunsListAsToklist) {
    if (FLOOR_BIN[0] == '\0')
        GTEST_SKIP() << "the floor is built only with this machine's programs";
    const std::string input = floor_input();
    const std::string echo = toklist_model::echo(input);
    const Result tok = run_on(input, TOKLIST_BIN);
    ASSERT_EQ(tok.status, 0);
    ASSERT_EQ(tok.out.compare(0, echo.size(), echo), 0);
    const std::string listing = tok.out.substr(echo.size());

    RunOptions one;
    one.args = {"1"};
    const Result r = run_on(input, FLOOR_BIN, one);
    ASSERT_EQ(r.status, 0) << r.err;
    // split, + hash, + probe and + confirm each echo; then the listing
    // alone; then toklist's own run.
    EXPECT_TRUE(r.out == echo + echo + echo + echo + listing + tok.out) << "the floor's output differs";
    EXPECT_NE(r.err.find("\npieces split "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" confirm "), std::string::npos) << r.err;
    // + confirm reads the keys its slots name: most long keys, each by
    // its own slot, the others (which share one) another's.
    std::size_t named = 0, longs = 0;
    const std::size_t at = r.err.find(" bytes in those over 8 bytes, ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, " bytes in those over 8 bytes, %zu of the %zu named", &named, &longs), 2);
    EXPECT_GT(longs, 1000u);
    EXPECT_GE(10 * named, 9 * longs) << r.err;
    EXPECT_NE(r.err.find("\nphases echo "), std::string::npos) << r.err;
}

} // namespace
