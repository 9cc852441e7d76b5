// The slot encoding, round trip at its edges: keys of 1, 8, 9, 16 and 17
// bytes, the bytes 0x01 and 0xFF, and arena offsets up to the largest.

#include "arena.h"
#include "slot.h"
#include "words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace toklist;

// A key with 32 readable bytes after it, as the program's buffers have.
struct Padded {
    explicit Padded(const std::string &key) : bytes(key + std::string(32, '\0')), size(key.size()) {}
    std::string_view view() const { return {bytes.data(), size}; }
    std::string bytes;
    std::size_t size;
};

// The bytes of a slot word, as the listing writes a short key.
std::string bytes_of(std::uint64_t first, std::uint64_t second) {
    std::string s;
    for (std::uint64_t w : {first, second})
        for (int i = 0; i < 8 && (w >> (8 * i)) != 0; ++i)
            s.push_back(static_cast<char>((w >> (8 * i)) & 0xff));
    return s;
}

struct KeyCase {
    const char *name;
    std::string key;
};

class SlotKey : public ::testing::TestWithParam<KeyCase> {};

// A key of up to eight bytes is its slot word, narrow or wide; one of 9
// to 16 bytes is a wide slot's two words; the words give the bytes back,
// and a short key is never taken for a long one or a free slot.
TEST_P(SlotKey, WordsGiveTheKeyBack) {
    const std::string &key = GetParam().key;
    const Padded p(key);
    const std::uint64_t first = first_word(p.view()), second = second_word(p.view());
    if (key.size() <= 16) {
        EXPECT_EQ(bytes_of(first, second), key);
    }
    if (key.size() <= 8) {
        EXPECT_EQ(second, 0u);
        EXPECT_TRUE(is_short_slot(first));
        EXPECT_TRUE(is_short_pair(first, second));
        EXPECT_FALSE(is_long_slot(first));
    } else {
        EXPECT_FALSE(is_short_pair(first, second)) << "a wide slot of 9 to 16 bytes read as a short key";
        EXPECT_NE(second, 0u);
    }
    if (key.size() > 8 && key.size() <= 16) {
        const KeyPair pair = pair_of(p.view());
        char buf[48] = {};
        EXPECT_EQ(std::string(pair_bytes(pair, buf)), key);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, SlotKey,
                         ::testing::Values(KeyCase{"one_byte_01", "\x01"}, KeyCase{"one_byte_ff", "\xff"},
                                           KeyCase{"eight_bytes_01", std::string(8, '\x01')},
                                           KeyCase{"eight_bytes_ff", std::string(8, '\xff')},
                                           KeyCase{"nine_bytes_ff_last_01", std::string(8, '\xff') + "\x01"},
                                           KeyCase{"nine_bytes_01_last_ff", std::string(8, '\x01') + "\xff"},
                                           KeyCase{"sixteen_bytes_ff", std::string(16, '\xff')},
                                           KeyCase{"sixteen_bytes_01", std::string(16, '\x01')},
                                           KeyCase{"seventeen_bytes", std::string(16, '\xff') + "\x01"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct LongCase {
    const char *name;
    std::uint64_t hash, offset;
};

class SlotLong : public ::testing::TestWithParam<LongCase> {};

// A long key's slot gives back its offset and tag, is never free, never
// a short key, and matches no other tag.
TEST_P(SlotLong, SlotGivesOffsetAndTagBack) {
    const auto [name, hash, offset] = GetParam();
    const std::uint64_t s = long_slot(hash, offset);
    EXPECT_NE(s, 0u);
    EXPECT_FALSE(is_short_slot(s));
    EXPECT_TRUE(is_long_slot(s));
    EXPECT_TRUE(is_long_slot(s, slot_tag(hash)));
    EXPECT_FALSE(is_long_slot(s, slot_tag(hash) ^ 2));
    EXPECT_EQ(slot_offset(s), offset);
    EXPECT_EQ(slot_tag(hash) & 1, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SlotLong,
    ::testing::Values(LongCase{"offset_0_tag_bits_zero", 0xffff'ffff'ffff'0000, 0},
                      LongCase{"offset_0_hash_zero", 0, 0}, LongCase{"offset_1", 0x1234, 1},
                      LongCase{"offset_one_block", 0xabcd, toklist::Arena::block_max},
                      LongCase{"largest_offset", 0xffff'ffff'ffff'ffff, toklist::offset_mask},
                      LongCase{"largest_offset_tag_zero", 0x8000'0000'0000'0000, toklist::offset_mask},
                      LongCase{"alternate_bits", 0x5555, 0x55'5555'5555 & toklist::offset_mask}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
