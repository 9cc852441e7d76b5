// The tiny set: every key of one to three bytes has a bit of its own, and
// the cursor gives them back in byte order, as big-endian words.

#include "tiny_set.h"
#include "words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace toklist;

struct TinyCase {
    const char *name;
    std::vector<std::string> keys; // as added, repeats allowed
};

// The view covers only the key's own bytes, but 32 zero bytes follow them in the buffer, so a
// whole-word read past a short key stays inside the string.
std::uint64_t word_of_key(const std::string &k) {
    std::string padded = k + std::string(32, '\0');
    return first_word(std::string_view(padded.data(), k.size()));
}

// The first byte sits in the top eight bits, so shifts 56, 48 and 40 visit at most three bytes,
// and a zero byte ends the key early: 0x6162000000000000 gives "ab".
std::string key_of_be(std::uint64_t be) {
    std::string k;
    for (int shift = 56; shift >= 40 && ((be >> shift) & 0xff) != 0; shift -= 8)
        k.push_back(static_cast<char>((be >> shift) & 0xff));
    return k;
}

// The second byte starts at 1 because a zero would end the key; the 255 keys come out already
// ascending.
std::vector<std::string> every_two_byte_key_from(unsigned char first) {
    std::vector<std::string> out;
    for (int b = 1; b < 256; ++b)
        out.push_back(std::string{static_cast<char>(first), static_cast<char>(b)});
    return out;
}

const TinyCase tiny_cases[] = {
    {"one_key", {"a"}},
    {"lowest_and_highest", {"\xff\xff\xff", "\x01"}},
    {"prefixes_before_their_extensions", {"ab!", "a", "ab", "a\x01", "b"}},
    {"repeats_listed_once", {"x", "x", "xy", "x", "xy"}},
    // indices 0x0a3f00 and 0x0a4000: the last bit of one word and the
    // first of the next
    {"across_a_word_of_the_bitmap", {"\x0a?", "\x0a@", "\x0a?\xff"}},
    {"a_whole_run_of_words", every_two_byte_key_from(0x80)},
};

class Tiny : public ::testing::TestWithParam<TinyCase> {};

TEST_P(Tiny, HoldsWhatWasAddedAndListsItInByteOrder) {
    const TinyCase &c = GetParam();
    TinySet set;
    ASSERT_FALSE(set.is_open());
    set.open();
    for (const std::string &k : c.keys)
        set.add(word_of_key(k));
    std::vector<std::string> want = c.keys;
    // Bytes compare as unsigned: where char is signed, a plain comparison would put \xff before
    // \x01.
    std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    want.erase(std::unique(want.begin(), want.end()), want.end());
    for (const std::string &k : want)
        EXPECT_TRUE(TinySet::holds(set.bits(), word_of_key(k))) << k;
    // Neighbours of what was added are not held.
    for (const std::string &k : want) {
        // For "a" these are "a\x01" and "`", the first byte with its lowest bit flipped.
        for (const std::string &n : {k + "\x01", std::string(1, static_cast<char>(k[0] ^ 1))}) {
            // A neighbour can be too long for the set or a key itself, as "a\x01" is beside "a" in
            // the prefixes case; both are passed over.
            if (n.size() <= 3 && std::find(want.begin(), want.end(), n) == want.end()) {
                EXPECT_FALSE(TinySet::holds(set.bits(), word_of_key(n))) << n;
            }
        }
    }
    std::vector<std::string> listed;
    for (TinySet::Cursor k(&set); k.more(); k.pop())
        listed.push_back(key_of_be(k.peek()));
    // The listing is compared unsorted, so a wrong order or a repeated key fails too.
    EXPECT_EQ(listed, want);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, Tiny, ::testing::ValuesIn(tiny_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TinyCursor, OfNoSetIsEmpty) { EXPECT_FALSE(TinySet::Cursor(nullptr).more()); }

TEST(TinyCursor, OfAnEmptySetIsEmpty) {
    TinySet set;
    set.open();
    EXPECT_FALSE(TinySet::Cursor(&set).more());
}

} // namespace
