// The arena: every key comes back at its offset and from each() and
// each_ahead(), in the order added; keys dropped are passed by, whatever
// their length. The pages of every block but the first are asked for a
// step at a time, those of the first never. Cleared, it starts again.

#include "arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace toklist;

struct ArenaCase {
    const char *name;
    std::vector<std::size_t> lengths; // of the keys added, in order
    std::size_t drop_up_to;           // keys of up to this many bytes dropped (0: none)
    // The blocks the keys take: each after the first takes its pages in
    // steps, as many as the keys in it reach.
    std::size_t blocks = 1;
};

const ArenaCase arena_cases[] = {
    {"pairs", {9, 12, 16, 9}, 0},
    {"long_keys", {17, 40, 999, 17}, 0},
    {"mixed", {9, 17, 16, 18, 300, 10, 64}, 0},
    {"pairs_dropped_among_long_keys", {9, 17, 16, 18, 300, 10, 64}, 16},
    // Enough bytes for several blocks, of 64 KiB and up: a key never
    // straddles two.
    // 3 MB: the 2 MB of the five small blocks and a part of a full-size
    // one.
    {"across_blocks", std::vector<std::size_t>(3000, 999), 0, 6},
    // 7 MB: the small blocks, two full-size blocks and a part of a third.
    {"across_full_size_blocks", std::vector<std::size_t>(7000, 999), 0, 8},
};

class ArenaKeys : public ::testing::TestWithParam<ArenaCase> {};

TEST_P(ArenaKeys, GivesBackEachKeyAtItsOffsetAndInOrder) {
    const ArenaCase &c = GetParam();
    Arena arena;
    std::vector<std::string> keys;
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
        std::string k(c.lengths[i], static_cast<char>('a' + i % 26));
        k[0] = static_cast<char>('A' + i % 26);
        keys.push_back(k), offsets.push_back(arena.add(k));
    }
    std::size_t dropped = 0;
    if (c.drop_up_to != 0)
        dropped = arena.drop_if([&](std::string_view k) { return k.size() <= c.drop_up_to; });
    std::size_t want_dropped = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() <= c.drop_up_to) {
            ++want_dropped;
            continue;
        }
        EXPECT_EQ(arena.at(offsets[i]), keys[i]) << "key " << i;
    }
    EXPECT_EQ(dropped, want_dropped);
    // each(), and each_ahead(), which asks for the bytes ahead of it as
    // it goes: the same keys, in the same order.
    auto walked = [&](const char *walk, auto &&f) {
        std::size_t i = 0, seen = 0;
        f([&](std::uint64_t offset, std::string_view key) {
            while (i < keys.size() && keys[i].size() <= c.drop_up_to)
                ++i;
            ASSERT_LT(i, keys.size()) << walk;
            EXPECT_EQ(offset, offsets[i]) << walk;
            EXPECT_EQ(key, keys[i]) << walk;
            ++i, ++seen;
        });
        EXPECT_EQ(seen, keys.size() - want_dropped) << walk;
    };
    walked("each", [&](auto &&f) { arena.each(f); });
    walked("each_ahead", [&](auto &&f) { arena.each_ahead(f); });
    // A block's steps, once filled: its 64 KiB << b, up to 2 MiB, in
    // steps (a key never straddles two blocks, so a block filled stops
    // less than a key short of its end, within its last step).
    ASSERT_EQ(arena.blocks(), c.blocks);
    auto steps_of = [](std::size_t b) { return std::min(std::size_t{64 << 10} << b, Arena::block_max) / fill_step; };
    std::size_t filled = 0, reached = 0;
    for (std::size_t b = 1; b < c.blocks; ++b)
        filled += b + 1 < c.blocks ? steps_of(b) : 1, reached += steps_of(b);
    EXPECT_GE(arena.steps(), filled);
    EXPECT_LE(arena.steps(), reached);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ArenaKeys, ::testing::ValuesIn(arena_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every key dropped and the blocks given back: the arena takes keys again
// from a first small block, at offsets of its own.
TEST(ArenaClear, GivesBackItsBlocksAndStartsAgain) {
    Arena arena;
    for (int i = 0; i < 3000; ++i)
        arena.add(std::string(999, static_cast<char>('a' + i % 26)));
    ASSERT_GT(arena.blocks(), 5u);
    EXPECT_EQ(arena.drop_if([](std::string_view) { return true; }), 3000u);
    arena.clear();
    EXPECT_EQ(arena.blocks(), 0u);
    std::size_t seen = 0;
    arena.each([&](std::uint64_t, std::string_view) { ++seen; });
    EXPECT_EQ(seen, 0u);
    const std::uint64_t first = arena.add("again, a key of over eight bytes");
    const std::uint64_t second = arena.add(std::string(500, 'z'));
    EXPECT_EQ(arena.blocks(), 1u);
    EXPECT_EQ(arena.at(first), "again, a key of over eight bytes");
    EXPECT_EQ(arena.at(second), std::string(500, 'z'));
    arena.each([&](std::uint64_t offset, std::string_view key) {
        EXPECT_EQ(key, arena.at(offset));
        ++seen;
    });
    EXPECT_EQ(seen, 2u);
}

} // namespace
