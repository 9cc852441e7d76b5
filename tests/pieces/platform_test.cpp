// The pages of a block asked for at once: no byte changes, in the range
// or beside it, wherever the range starts and ends within its pages.

#include "platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct PopulateCase {
    const char *name;
    std::size_t from, length; // of the range, in a block of 1 MiB
};

const PopulateCase populate_cases[] = {
    {"whole_block", 0, std::size_t{1} << 20},
    {"inside_one_page", 100, 200},
    {"across_pages_unaligned", 4000, 70000},
    {"to_the_block_end", 5, (std::size_t{1} << 20) - 5},
    {"empty", 300, 0},
};

class Populate : public ::testing::TestWithParam<PopulateCase> {};

TEST_P(Populate, ChangesNoByte) {
    const PopulateCase &c = GetParam();
    std::vector<unsigned char> block(std::size_t{1} << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 131 + 7);
    const std::vector<unsigned char> before = block;
    toklist::platform::populate(block.data() + c.from, c.length);
    EXPECT_TRUE(block == before);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Populate, ::testing::ValuesIn(populate_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
