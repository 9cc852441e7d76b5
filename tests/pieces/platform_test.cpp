// The pages of a block asked for at once: no byte changes, in the range
// or beside it, wherever the range starts and ends within its pages. And
// the table's slots: zero, and every page of them there from the start,
// where the system maps pages on request.

#include "config.h"
#include "memory.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(TOKLIST_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

#if defined(TOKLIST_LINUX)
// How many of the pages that hold [p, p + n) are in memory.
std::size_t resident_pages(const void *p, std::size_t n, std::size_t &pages) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = at & ~(page - 1), to = (at + n + page - 1) & ~(page - 1);
    pages = (to - from) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0)
        return 0;
    std::size_t count = 0;
    for (unsigned char c : in)
        count += c & 1;
    return count;
}

// Whether this system maps the pages that populate() asks for: a kernel
// older than the advice, or an emulator that takes advice as a no-op,
// maps them a fault at a time, and the slots' test has nothing to see.
bool system_populates() {
    const std::size_t n = std::size_t{256} << 10;
    void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    toklist::platform::populate(p, n);
    std::size_t pages = 0;
    const bool all = resident_pages(p, n, pages) == pages;
    munmap(p, n);
    return all;
}

struct SlotsCase {
    const char *name;
    std::size_t words;
};

// The first table's slots, from the C library's heap, whose pages an
// earlier block may have left there (so this case shows only that they
// are zero); a table of a block of its own; one with 2 MiB pages wholly
// inside it.
const SlotsCase slots_cases[] = {
    {"first_table", std::size_t{1} << 12},
    {"block_of_its_own", std::size_t{1} << 17},
    {"with_huge_pages", (std::size_t{1} << 19) + 1024},
};

class ProbedSlots : public ::testing::TestWithParam<SlotsCase> {};

TEST_P(ProbedSlots, ZeroAndEveryPageThere) {
    if (!system_populates())
        GTEST_SKIP() << "this system maps pages a fault at a time";
    const std::size_t n = GetParam().words;
    const toklist::Array<std::uint64_t> slots = toklist::allocate_probed<std::uint64_t>(n);
    std::size_t pages = 0;
    EXPECT_EQ(resident_pages(slots.get(), n * sizeof(std::uint64_t), pages), pages);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(slots[i], 0u) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProbedSlots, ::testing::ValuesIn(slots_cases),
                         [](const auto &info) { return std::string(info.param.name); });
#endif

} // namespace
