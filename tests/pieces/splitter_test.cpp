// The splitter against a plain model of a 1000-byte line buffer, at the
// chunk's edges (lines of 998, 999 and 1000 bytes, a token across the
// 999th byte, a zero byte there) and with the block cut at each edge.

#include "../model.h"
#include "splitter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using toklist::Splitter;

// What fgets into 1000 bytes and a split at spaces make of the input.
std::vector<std::string> model(std::string_view in) { return toklist_model::tokens(in); }

// The splitter over the whole input as one block, scanned first to `cut`
// and then to the end, as the run scans a block a piece at a time.
std::vector<std::string> split(const std::string &in, std::size_t cut) {
    std::string buf = in + std::string(64, '\0'); // the slack after a block
    std::vector<std::string> out;
    auto emit = [&](std::string_view tok) { out.emplace_back(tok); };
    Splitter s;
    s.scan(buf.data(), std::min(cut, in.size()), emit);
    s.scan(buf.data(), in.size(), emit);
    s.finish(buf.data(), emit);
    return out;
}

struct SplitCase {
    const char *name;
    std::string input;
    std::size_t longest; // of the tokens: 999 at most, where a chunk cuts one
};

std::string a(std::size_t n) { return std::string(n, 'a'); }

// The pieces one after the other.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts)
        s += p;
    return s;
}

const SplitCase split_cases[] = {
    {"line_of_998_and_newline", cat({a(998), "\nb"}), 999},
    {"line_of_999_no_newline", cat({a(999), "b"}), 999},
    {"line_of_998_then_newline_at_999th", cat({a(997), " \nb"}), 997},
    {"token_of_1000_cut_at_999", cat({a(1000), " b"}), 999},
    {"space_then_token_cut_at_999", cat({" ", a(1000), "\n"}), 998},
    {"space_as_999th_byte", cat({a(998), " b c"}), 998},
    {"space_as_1000th_byte", cat({a(999), " b"}), 999},
    {"newline_as_1000th_byte", cat({a(999), "\nb"}), 999},
    {"zero_byte_as_999th", cat({a(998), std::string_view("\0skipped\nb", 11)}), 998},
    {"zero_byte_as_1000th", cat({a(999), std::string_view("\0x", 2)}), 999},
    {"zero_byte_then_999_more", cat({std::string_view("\0", 1), a(1200), " z"}), 202},
    {"three_chunks_of_999", cat({a(2997), " end"}), 999},
};

class SplitAt : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAt, ChunkEdgesAsALineBuffer) {
    const SplitCase &c = GetParam();
    const std::vector<std::string> want = model(c.input);
    std::size_t longest = 0;
    for (const std::string &t : want)
        longest = std::max(longest, t.size());
    ASSERT_EQ(longest, c.longest) << "the case does not reach the edge it is named for";
    for (std::size_t cut : {std::size_t{0}, std::size_t{64}, std::size_t{998}, std::size_t{999}, std::size_t{1000},
                            std::size_t{1001}, c.input.size()})
        EXPECT_EQ(split(c.input, cut), want) << "block scanned to " << cut << " first";
}

INSTANTIATE_TEST_SUITE_P(Edges, SplitAt, ::testing::ValuesIn(split_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
