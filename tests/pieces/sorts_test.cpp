// The sorts against std::sort, on keys random, all equal, equal but for
// their last byte, and of a one-byte alphabet, at the sizes where each
// sort changes its path.

#include "sorts.h"
#include "words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace toklist;

enum class Family { random, equal, last_byte, one_letter, prefix, two_after_prefix };

// n keys of the family, of 1 to `longest` bytes, none with a zero byte.
std::vector<std::string> keys_of(Family f, std::size_t n, std::size_t longest, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> keys;
    const std::string base(longest, 'q');
    for (std::size_t i = 0; i < n; ++i) {
        switch (f) {
        case Family::random: {
            std::string k(1 + rng() % longest, ' ');
            for (char &c : k)
                c = static_cast<char>(1 + rng() % 255);
            keys.push_back(k);
            break;
        }
        case Family::equal:
            keys.push_back(base);
            break;
        case Family::last_byte:
            keys.push_back(base.substr(0, longest - 1) + static_cast<char>(1 + rng() % 255));
            break;
        case Family::one_letter:
            keys.push_back(std::string(1 + rng() % longest, 'a'));
            break;
        case Family::prefix: { // half of the bytes shared, the rest random
            std::string k = base.substr(0, longest / 2);
            for (std::size_t m = 1 + rng() % (longest - longest / 2); m-- > 0;)
                k.push_back(static_cast<char>(1 + rng() % 255));
            keys.push_back(k);
            break;
        }
        case Family::two_after_prefix: { // three bytes shared, then one of two pairs, then random
            std::string k = base.substr(0, 3) + (rng() % 2 == 0 ? "ab" : "cd");
            for (std::size_t m = 1 + rng() % (longest - 5); m-- > 0;)
                k.push_back(static_cast<char>(1 + rng() % 255));
            keys.push_back(k);
            break;
        }
        }
    }
    return keys;
}

const char *name_of(Family f) {
    switch (f) {
    case Family::random:
        return "random";
    case Family::equal:
        return "equal";
    case Family::last_byte:
        return "last_byte";
    case Family::one_letter:
        return "one_letter";
    case Family::prefix:
        return "prefix";
    case Family::two_after_prefix:
        return "two_after_prefix";
    }
    return "";
}

std::uint64_t big_endian_word(const std::string &k) {
    std::string padded = k + std::string(16, '\0');
    return word_at(std::string_view(padded.data(), k.size()), 0);
}

KeyPair pair_from(const std::string &k) {
    std::string padded = k + std::string(16, '\0');
    return pair_of(std::string_view(padded.data(), k.size()));
}

struct SortCase {
    Family family;
    std::size_t n;
    std::size_t spare; // places for sort_words beyond the keys
};

std::string case_name(const SortCase &c) {
    return std::string(name_of(c.family)) + "_" + std::to_string(c.n) + "_spare_" + std::to_string(c.spare);
}

// The paths of sort_words: lsd_sort alone where the keys fit the spare
// places; the in-place radix split first, then lsd_sort, where they do
// not; std::sort, with or without the split, where the spare places are
// under 256.
std::vector<SortCase> word_cases() {
    std::vector<SortCase> v;
    for (Family f : {Family::random, Family::equal, Family::last_byte, Family::one_letter, Family::prefix})
        for (const auto &[n, spare] : {std::pair<std::size_t, std::size_t>{0, 0}, {1, 0}, {2, 2}, {255, 255},
                                      {256, 300}, {5000, 5000}, {5000, 300}, {5000, 100}, {200, 100}, {70000, 70000},
                                      {70000, 1000}})
            v.push_back({f, n, spare});
    return v;
}

class SortWords : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortWords, AsStdSort) {
    const SortCase c = GetParam();
    std::vector<std::uint64_t> a, tmp(std::max<std::size_t>(c.spare, 1));
    for (const std::string &k : keys_of(c.family, c.n, 8, c.n))
        a.push_back(big_endian_word(k));
    std::vector<std::uint64_t> want = a;
    std::sort(want.begin(), want.end());
    sort_words(a.data(), a.size(), tmp.data(), c.spare);
    EXPECT_EQ(a, want);
}

INSTANTIATE_TEST_SUITE_P(Families, SortWords, ::testing::ValuesIn(word_cases()),
                         [](const auto &info) { return case_name(info.param); });

struct LsdCase {
    Family family;
    std::size_t n;
};

class LsdSort : public ::testing::TestWithParam<LsdCase> {};

// Pairs of 9 to 16 bytes count only the bytes in which some key differs;
// words every byte. Both are stable, and end in one of the two arrays.
TEST_P(LsdSort, WordsAndPairsAsStdSort) {
    const LsdCase c = GetParam();
    std::vector<std::uint64_t> words, word_tmp(c.n + 1);
    for (const std::string &k : keys_of(c.family, c.n, 8, 7 * c.n + 1))
        words.push_back(big_endian_word(k));
    std::vector<std::uint64_t> want_words = words;
    std::sort(want_words.begin(), want_words.end());
    const std::uint64_t *got = lsd_sort(words.data(), word_tmp.data(), words.size());
    EXPECT_EQ(std::vector<std::uint64_t>(got, got + c.n), want_words);

    std::vector<KeyPair> pairs, pair_tmp(c.n + 1);
    for (std::string k : keys_of(c.family, c.n, 16, 5 * c.n + 3)) {
        if (k.size() < 9)
            k.insert(0, 9 - k.size(), k[0]); // a pair is of 9 bytes at least
        pairs.push_back(pair_from(k));
    }
    std::vector<KeyPair> want_pairs = pairs;
    std::sort(want_pairs.begin(), want_pairs.end());
    KeyPair *p = pairs.data();
    sort_in_spare(p, pairs.size(), pair_tmp.data(), pair_tmp.size());
    EXPECT_TRUE(std::equal(p, p + c.n, want_pairs.begin(), want_pairs.end()));
}

std::vector<LsdCase> lsd_cases() {
    std::vector<LsdCase> v;
    for (Family f : {Family::random, Family::equal, Family::last_byte, Family::one_letter, Family::prefix})
        for (std::size_t n : {0, 1, 2, 3, 100, 4000})
            v.push_back({f, n});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Families, LsdSort, ::testing::ValuesIn(lsd_cases()), [](const auto &info) {
    return std::string(name_of(info.param.family)) + "_" + std::to_string(info.param.n);
});

// The split sort of pairs, which lsd_sort hands pairs that differ in
// many bytes: each case's keys take the paths it is named for, and come
// out as std::sort puts them.
struct SplitCase {
    const char *name;
    std::vector<KeyPair> (*keys)();
    bool split, by_insertion, by_comparison, by_lsd; // whether each was taken
    bool deeper;    // split more than once
    bool long_runs; // some run alike in the bits split on split again
    // Keys left before a smaller one by the splits, at most: where each key
    // is nearly alone in its run, hardly any.
    std::size_t out_of_order_most;
};

std::vector<KeyPair> random_pairs(std::size_t n, std::uint64_t seed, std::uint64_t first_mask = ~0ull,
                                  std::uint64_t first_bits = 0) {
    std::mt19937_64 rng(seed);
    std::vector<KeyPair> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back({(rng() & first_mask) | first_bits, rng()});
    return v;
}

std::vector<KeyPair> ten_random() { return random_pairs(10, 1); }
std::vector<KeyPair> forty_random() { return random_pairs(40, 2); }
std::vector<KeyPair> many_random() { return random_pairs(5000, 3); }
std::vector<KeyPair> most_random() { return random_pairs(20000, 8); }
std::vector<KeyPair> past_two_passes() { return random_pairs(70000, 13); }
std::vector<KeyPair> many_equal() { return std::vector<KeyPair>(5000, KeyPair{0x4142434445464748, 0x4900000000000000}); }

// A first byte of 0x41 or 0xc1, the rest random; every other key a
// repeat of the one before: runs of two alike, left to the insertion.
std::vector<KeyPair> repeated_beside() {
    std::vector<KeyPair> v = random_pairs(3000, 4, 0x80ffffffffffffff, 0x4100000000000000);
    for (std::size_t i = 1; i < v.size(); i += 2)
        v[i] = v[i - 1];
    return v;
}

// The first word takes 64 values (its top six bits), the second random:
// runs of about 47 alike in the bits split on, each split again, by the
// second words, in passes of fewer bits.
std::vector<KeyPair> few_leading_values() { return random_pairs(3000, 9, 0xfc00000000000000); }

// Keys that differ in one bit of every 24 from the top, and in their last
// byte: each split finds one bit that differs and makes two runs, until
// the sort goes to lsd_sort.
std::vector<KeyPair> sparse_bits() {
    std::mt19937_64 rng(5);
    std::vector<KeyPair> v;
    for (std::size_t i = 0; i < 6000; ++i) {
        const std::uint64_t r = rng();
        std::uint64_t first = 0x2121212121212121, second = 0x2121212121212100 | (r >> 8 & 0xff);
        for (int b = 0; b < 5; ++b) {
            const int bit = 127 - 24 * b;
            (bit >= 64 ? first : second) |= ((r >> b) & 1) << (bit & 63);
        }
        v.push_back({first, second});
    }
    return v;
}

// The bits split on cross from the first word to the second.
std::vector<KeyPair> across_the_words() { return random_pairs(4000, 6, 0x3f, 0x6162636465666700); }

// Decimal digits, as tokens of numbers have: four bits of each byte
// vary, the top four never, so that the bits split on take far fewer
// values than their width has: 22 bits, three digits, runs of about 40
// keys, each split again.
std::vector<KeyPair> decimal_digits() {
    std::mt19937_64 rng(12);
    std::vector<KeyPair> v;
    for (std::size_t i = 0; i < 40000; ++i) {
        std::uint64_t first = 0x3132, second = 0;
        for (int b = 2; b < 8; ++b)
            first = first << 8 | (0x30 + rng() % 10);
        for (int b = 0; b < 4; ++b)
            second = second << 8 | (0x30 + rng() % 10);
        v.push_back({first, second << 32});
    }
    return v;
}

// Keys that differ only in their lowest bit: one pass of one bit, and the
// runs of repeats it leaves are not split again, having no bits below.
std::vector<KeyPair> lowest_bit() {
    std::vector<KeyPair> v = random_pairs(300, 10, 0, 0x6162636465666768);
    for (KeyPair &k : v)
        k.second = 0x6900000000000000 | (k.second & 1);
    return v;
}

// The widest split, its bits and passes, are not listed: they follow from
// the keys' count and the bits in which they differ (see the test).
const SplitCase split_cases[] = {
    {"few_by_insertion", ten_random, false, true, false, false, false, false, 0},
    {"some_by_std_sort", forty_random, false, false, true, false, false, false, 0},
    {"random_split_once", many_random, true, true, false, false, false, false, 50},
    {"random_split_in_the_fewest_passes", most_random, true, true, false, false, false, false, 200},
    {"random_split_in_three_passes", past_two_passes, true, true, false, false, false, false, 700},
    {"all_equal_not_split", many_equal, false, false, false, false, false, false, 0},
    {"repeats_beside_their_keys_by_insertion", repeated_beside, true, true, false, false, false, false, 100},
    {"few_leading_values_split_again", few_leading_values, true, true, false, false, true, true, 30},
    {"sparse_bits_down_to_lsd", sparse_bits, true, true, false, true, true, true, 0},
    {"across_the_words", across_the_words, true, true, false, false, false, false, 40},
    {"decimal_digits_split_again", decimal_digits, true, true, false, false, true, true, 5000},
    {"lowest_bit_runs_of_repeats_left", lowest_bit, true, true, false, false, false, false, 0},
};

class SplitSort : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSort, PairsAsStdSortByThePathsNamed) {
    const SplitCase &c = GetParam();
    std::vector<KeyPair> keys = c.keys(), tmp(keys.size());
    std::vector<KeyPair> want = keys;
    std::sort(want.begin(), want.end());
    SplitTrace seen;
    const KeyPair *got = split_sort(keys.data(), tmp.data(), keys.size(), &seen);
    EXPECT_TRUE(std::equal(got, got + keys.size(), want.begin(), want.end()));
    // The first split, the widest: split_least_bits to split_extra_bits
    // more bits than the count has, of those in which the keys differ, in
    // the fewest passes that hold the least, each of at most
    // split_digit_bits and split_count_bits_over more than the count has.
    if (c.split) {
        const int count_bits = static_cast<int>(std::bit_width(keys.size()));
        const int pass_bits = std::min(split_digit_bits, count_bits + split_count_bits_over);
        const int differing = top_bit(differ_from_first(want.data(), want.size())) + 1;
        const int least = std::min({count_bits + split_least_bits, differing, split_digits * pass_bits});
        EXPECT_GE(seen.widest, least);
        EXPECT_LE(seen.widest, std::min(count_bits + split_extra_bits, differing));
        EXPECT_EQ(seen.passes, (least + pass_bits - 1) / pass_bits);
        EXPECT_LE(seen.passes, split_digits);
    }
    EXPECT_EQ(seen.long_runs > 0, c.long_runs) << seen.long_runs << " long runs";
    EXPECT_LE(seen.out_of_order, c.out_of_order_most) << "keys the insertion sort after the splits moved";
    EXPECT_EQ(seen.splits > 0, c.split) << seen.splits << " splits";
    EXPECT_EQ(seen.splits > 1, c.deeper) << seen.splits << " splits";
    EXPECT_EQ(seen.insertion > 0, c.by_insertion) << seen.insertion << " by insertion";
    EXPECT_EQ(seen.comparison > 0, c.by_comparison) << seen.comparison << " by std::sort";
    EXPECT_EQ(seen.lsd > 0, c.by_lsd) << seen.lsd << " by lsd_sort";
}

INSTANTIATE_TEST_SUITE_P(Shapes, SplitSort, ::testing::ValuesIn(split_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// lsd_sort hands pairs that differ in more than split_passes bytes to the
// split sort, and those that differ in more than split_word_passes of
// random values below the first; it sorts the others itself: digits in
// eight bytes, random values in four.
TEST(LsdSortOfPairs, SplitsOnlyThoseThatDifferInManyBytesOrRandomOnes) {
    struct Route {
        std::uint64_t first_mask, second_mask;
        bool digits; // each byte that varies a digit
        bool split;
    };
    for (const Route r : {Route{~0ull, ~0ull, false, true}, Route{~0ull, 0, false, true},
                          Route{~0ull, 0, true, false}, Route{0xffffffff, 0, false, false}}) {
        std::vector<KeyPair> keys = random_pairs(3000, 7), tmp(keys.size());
        for (KeyPair &k : keys) {
            k.first &= r.first_mask, k.second &= r.second_mask;
            for (int b = 0; r.digits && b < 8; ++b) {
                const std::uint64_t digit = '0' + ((k.first >> (8 * b)) & 0xff) % 10;
                k.first = (k.first & ~(0xffull << (8 * b))) | digit << (8 * b);
            }
        }
        std::vector<KeyPair> want = keys;
        std::sort(want.begin(), want.end());
        SplitTrace seen;
        const KeyPair *got = lsd_sort(keys.data(), tmp.data(), keys.size(), true, &seen);
        EXPECT_TRUE(std::equal(got, got + keys.size(), want.begin(), want.end()));
        EXPECT_EQ(seen.splits > 0, r.split);
    }
}

// Trios, of keys of 17 to 24 bytes, go the pairs' ways: split where they
// differ in many bytes, wherever in their three words those are, and
// sorted a byte a pass where they differ in few; each comes out as
// std::sort puts them, repeats beside their keys.
struct TrioRoute {
    const char *name;
    std::uint64_t masks[3]; // of each word's random bits
    bool split;
};

class TrioSort : public ::testing::TestWithParam<TrioRoute> {};

TEST_P(TrioSort, AsStdSortByThePathsNamed) {
    const TrioRoute &r = GetParam();
    std::mt19937_64 rng(21);
    std::vector<KeyTrio> keys, tmp(4000);
    for (int i = 0; i < 4000; ++i)
        keys.push_back(i % 4 == 3 ? keys[rng() % keys.size()]
                                  : KeyTrio{0x6162636465666768 | (rng() & r.masks[0]), rng() & r.masks[1],
                                            0x7a00000000000000 | (rng() & r.masks[2])});
    std::vector<KeyTrio> want = keys;
    std::sort(want.begin(), want.end());
    SplitTrace seen;
    const KeyTrio *got = lsd_sort(keys.data(), tmp.data(), keys.size(), true, &seen);
    EXPECT_TRUE(std::equal(got, got + keys.size(), want.begin(), want.end()));
    EXPECT_EQ(seen.splits > 0, r.split) << seen.splits << " splits";
}

INSTANTIATE_TEST_SUITE_P(Shapes, TrioSort,
                         ::testing::Values(TrioRoute{"random", {~0ull, ~0ull, 0x00ffffffffffffff}, true},
                                           TrioRoute{"the_second_and_third_words", {0, ~0ull, 0x00ffffffffffffff},
                                                     true},
                                           // bits split on from the second word and the third
                                           TrioRoute{"across_the_second_and_third", {0, 0x3ff, 0x00ffffffffffffff},
                                                     true},
                                           TrioRoute{"few_bytes_a_byte_a_pass", {0, 0xff00, 0x00ff00000000ff00},
                                                     false}),
                         [](const auto &info) { return std::string(info.param.name); });

// lsd_sort hands words to the split sort where they differ in more than
// split_word_passes bytes and, in a sample, the byte after the first that
// differs takes many values (random bytes); digits, hex and letters, and
// words that differ in a few bytes, it sorts itself.
struct WordRoute {
    const char *name;
    std::size_t n;
    int bytes;            // that vary, the lowest
    const char *alphabet; // of each byte that varies; null for any byte
    bool split;
};

std::vector<std::uint64_t> words_of(const WordRoute &r, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> v;
    const std::string abc = r.alphabet != nullptr ? r.alphabet : "";
    for (std::size_t i = 0; i < r.n; ++i) {
        std::uint64_t w = 0x6100000000000000; // a first byte alike
        for (int b = 0; b < r.bytes; ++b) {
            const std::uint64_t byte = abc.empty() ? rng() & 0xff : static_cast<unsigned char>(abc[rng() % abc.size()]);
            w = (w & ~(std::uint64_t{0xff} << (8 * b))) | byte << (8 * b);
        }
        v.push_back(w);
    }
    return v;
}

const WordRoute word_routes[] = {
    {"random_bytes_split", 5000, 7, nullptr, true},
    {"random_bytes_few_of_them_sorted_by_bytes", 200, 7, nullptr, false},
    {"random_in_four_bytes_sorted_by_bytes", 5000, 4, nullptr, false},
    {"hex_digits_sorted_by_bytes", 5000, 7, "0123456789abcdef", false},
    {"decimal_digits_sorted_by_bytes", 5000, 7, "0123456789", false},
    {"letters_sorted_by_bytes", 5000, 7, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
};

class LsdSortOfWords : public ::testing::TestWithParam<WordRoute> {};

TEST_P(LsdSortOfWords, SplitsOnlyRandomBytesThatDifferInManyBytes) {
    const WordRoute &r = GetParam();
    std::vector<std::uint64_t> words = words_of(r, 14), tmp(words.size());
    std::vector<std::uint64_t> want = words;
    std::sort(want.begin(), want.end());
    SplitTrace seen;
    const std::uint64_t *got = lsd_sort(words.data(), tmp.data(), words.size(), true, &seen);
    EXPECT_EQ(std::vector<std::uint64_t>(got, got + words.size()), want);
    EXPECT_EQ(seen.splits > 0, r.split) << seen.splits << " splits";
}

INSTANTIATE_TEST_SUITE_P(Shapes, LsdSortOfWords, ::testing::ValuesIn(word_routes),
                         [](const auto &info) { return std::string(info.param.name); });

// lsd_sort counts words from the lowest byte in which two differ to the
// highest, and no other: a bucket's short keys share their first byte and
// end in zero bytes. Bytes alike between two that differ are counted, and
// passed over by the passes.
struct CountedCase {
    const char *name;
    std::uint64_t mask; // of the random bits; the others are alike
    int counted;
};

const CountedCase counted_cases[] = {
    {"four_byte_keys_of_a_bucket", 0x00ffffff00000000, 3},
    {"one_byte", 0x00000000ff000000, 1},
    {"lowest_and_highest_byte", 0xff000000000000ff, 8},
    {"across_two_bytes", 0x0000000000ffff00, 2},
    {"all_alike", 0, 0},
};

class LsdSortCounts : public ::testing::TestWithParam<CountedCase> {};

TEST_P(LsdSortCounts, OnlyFromTheLowestByteThatDiffersToTheHighest) {
    const CountedCase &c = GetParam();
    std::mt19937_64 rng(33);
    std::vector<std::uint64_t> words, tmp(3000);
    for (int i = 0; i < 3000; ++i)
        words.push_back(i % 5 == 4 ? words[rng() % words.size()] : 0x4142434445464748 ^ (rng() & c.mask));
    std::vector<std::uint64_t> want = words;
    std::sort(want.begin(), want.end());
    SplitTrace seen;
    const std::uint64_t *got = lsd_sort(words.data(), tmp.data(), words.size(), false, &seen);
    EXPECT_EQ(std::vector<std::uint64_t>(got, got + words.size()), want);
    EXPECT_EQ(seen.counted, c.counted);
}

INSTANTIATE_TEST_SUITE_P(Ranges, LsdSortCounts, ::testing::ValuesIn(counted_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// drop_repeats keeps the first of each run of equal keys, as std::unique
// does: of words, and of pairs, which are equal only in both words.
struct RepeatsCase {
    const char *name;
    std::vector<KeyPair> keys; // sorted
};

const RepeatsCase repeats_cases[] = {
    {"none", {}},
    {"one", {{1, 1}}},
    {"all_alike", {{5, 7}, {5, 7}, {5, 7}, {5, 7}}},
    {"all_different", {{1, 0}, {2, 0}, {3, 0}}},
    {"repeats_first_and_last", {{1, 1}, {1, 1}, {2, 2}, {3, 3}, {3, 3}, {3, 3}}},
    {"first_words_alike", {{4, 1}, {4, 2}, {4, 2}, {4, 3}, {5, 3}}},
    {"second_words_alike", {{1, 9}, {2, 9}, {2, 9}, {3, 9}}},
};

class DropRepeats : public ::testing::TestWithParam<RepeatsCase> {};

TEST_P(DropRepeats, KeepsEachKeyOnceAsStdUnique) {
    const RepeatsCase &c = GetParam();
    std::vector<KeyPair> pairs = c.keys, want = c.keys;
    want.erase(std::unique(want.begin(), want.end()), want.end());
    pairs.resize(drop_repeats(pairs.data(), pairs.size()));
    EXPECT_EQ(pairs, want);
    // The same keys as words: their first words, each pair's order kept.
    std::vector<std::uint64_t> words, want_words;
    for (const KeyPair &k : c.keys)
        words.push_back(k.first);
    want_words = words;
    want_words.erase(std::unique(want_words.begin(), want_words.end()), want_words.end());
    words.resize(drop_repeats(words.data(), words.size()));
    EXPECT_EQ(words, want_words);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DropRepeats, ::testing::ValuesIn(repeats_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// merge_distinct merges two sorted runs, each key once in each, into one
// with each key once, as std::set_union does: of words, of pairs (equal
// only in both words) and of trios (only in all three).
struct MergeCase {
    const char *name;
    std::vector<KeyTrio> x, y; // each sorted, each key once
};

const MergeCase merge_cases[] = {
    {"both_empty", {}, {}},
    {"first_empty", {}, {{1, 2, 3}, {4, 5, 6}}},
    {"second_empty", {{1, 2, 3}}, {}},
    {"the_same", {{1, 1, 1}, {2, 2, 2}}, {{1, 1, 1}, {2, 2, 2}}},
    {"one_after_the_other", {{1, 0, 0}, {2, 0, 0}}, {{3, 0, 0}, {4, 0, 0}}},
    {"the_second_first", {{5, 0, 0}, {6, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}},
    {"turn_by_turn", {{1, 0, 0}, {3, 0, 0}, {5, 0, 0}}, {{2, 0, 0}, {4, 0, 0}, {6, 0, 0}}},
    {"some_shared", {{1, 0, 0}, {3, 0, 0}, {4, 0, 0}, {9, 0, 0}}, {{2, 0, 0}, {3, 0, 0}, {9, 0, 0}, {10, 0, 0}}},
    {"first_words_alike", {{4, 1, 0}, {4, 3, 0}}, {{4, 2, 0}, {4, 3, 0}, {5, 0, 0}}},
    {"two_words_alike", {{4, 4, 1}, {4, 4, 3}}, {{4, 4, 2}, {4, 4, 3}, {4, 5, 0}}},
};

class MergeDistinct : public ::testing::TestWithParam<MergeCase> {};

template <typename T> std::vector<T> merged_as_set_union(std::vector<T> x, std::vector<T> y) {
    std::vector<T> got(x.size() + y.size()), want;
    got.resize(merge_distinct(x.data(), x.size(), y.data(), y.size(), got.data()));
    std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(want));
    EXPECT_EQ(got, want);
    return got;
}

TEST_P(MergeDistinct, KeepsEachKeyOnceAsStdSetUnion) {
    const MergeCase &c = GetParam();
    merged_as_set_union(c.x, c.y);
    // The same as pairs, their first two words, and as words, their
    // first: runs that stay sorted and distinct where the case's do.
    auto pairs = [](const std::vector<KeyTrio> &v) {
        std::vector<KeyPair> p;
        for (const KeyTrio &t : v)
            p.push_back({t.first, t.second});
        p.erase(std::unique(p.begin(), p.end()), p.end());
        return p;
    };
    auto words = [](const std::vector<KeyTrio> &v) {
        std::vector<std::uint64_t> w;
        for (const KeyTrio &t : v)
            w.push_back(t.first);
        w.erase(std::unique(w.begin(), w.end()), w.end());
        return w;
    };
    merged_as_set_union(pairs(c.x), pairs(c.y));
    merged_as_set_union(words(c.x), words(c.y));
}

INSTANTIATE_TEST_SUITE_P(Shapes, MergeDistinct, ::testing::ValuesIn(merge_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Keys kept elsewhere, as the arena keeps them: each with 32 readable
// bytes after it. Counts the reads of their bytes, which only the
// refill of deeper words makes.
struct FakeArena {
    std::vector<std::string> keys;
    mutable std::size_t reads = 0;
    std::string_view at(std::uint64_t i) const {
        ++reads;
        return {keys[i].data(), keys[i].size() - 32};
    }
    const char *address(std::uint64_t i) const { return keys[i].data(); }
};

struct KeySortCase {
    Family family;
    std::size_t n, longest;
    bool refills; // whether the sort must read deeper words
    int shared;   // the leading bytes all share, that the placement passes over
};

class KeySorting : public ::testing::TestWithParam<KeySortCase> {};

TEST_P(KeySorting, AsStdSortOfTheBytes) {
    const KeySortCase c = GetParam();
    // Distinct, as the arena holds them, in the order first seen.
    std::vector<std::string> keys;
    {
        std::vector<std::string> all = keys_of(c.family, c.n, c.longest, 3 * c.n + c.longest), seen = all;
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (const std::string &k : all)
            if (auto at = std::lower_bound(seen.begin(), seen.end(), k); at != seen.end() && *at == k)
                keys.push_back(k), seen.erase(at);
    }
    FakeArena arena;
    for (const std::string &k : keys)
        arena.keys.push_back(k + std::string(32, '\0'));
    auto each = [&](auto &&f) { // as the arena hands its keys over, read by no refill
        for (std::size_t i = 0; i < arena.keys.size(); ++i)
            f(std::uint64_t{i}, std::string_view(arena.keys[i].data(), arena.keys[i].size() - 32));
    };
    std::sort(keys.begin(), keys.end()); // unsigned byte order: std::string compares as unsigned char
    // Sorted from the first byte, and placed by their first two bytes first.
    std::vector<std::uint32_t> runs(KeySort<FakeArena>::two_byte_runs, 7);
    for (std::uint32_t *r : {static_cast<std::uint32_t *>(nullptr), runs.data()}) {
        std::vector<KeyEntry> entries(keys.size());
        arena.reads = 0;
        const auto made = KeySort<FakeArena>{arena}.make_sorted(entries.data(), each, r);
        EXPECT_EQ(made.count, keys.size());
        EXPECT_EQ(made.shared, r != nullptr ? c.shared : 0) << "bytes passed over";
        std::vector<std::string> got;
        for (const KeyEntry &e : entries)
            got.emplace_back(arena.keys[e.offset], 0, arena.keys[e.offset].size() - 32);
        EXPECT_EQ(got, keys) << (r != nullptr ? "placed by two bytes" : "from the first byte");
        if (c.refills) {
            EXPECT_GT(arena.reads, 0u) << "no deeper word was read";
        } else {
            EXPECT_EQ(arena.reads, 0u);
        }
    }
    if (c.shared <= 6) {
        EXPECT_EQ(runs.back(), keys.size()) << "the last run of two bytes ends at the last key";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, KeySorting,
    // Placed by their first two bytes, or by the two after the 2 or 5 they
    // all share; made in order where they share more than six, or are one.
    ::testing::Values(KeySortCase{Family::random, 300, 6, false, 0}, KeySortCase{Family::random, 5000, 40, false, 0},
                      KeySortCase{Family::random, 100, 40, false, 0}, KeySortCase{Family::equal, 1000, 30, false, 8},
                      KeySortCase{Family::prefix, 5000, 40, true, 8}, KeySortCase{Family::prefix, 100, 999, true, 8},
                      KeySortCase{Family::prefix, 5000, 4, false, 2}, KeySortCase{Family::prefix, 5000, 10, false, 5},
                      KeySortCase{Family::two_after_prefix, 5000, 8, false, 3},
                      KeySortCase{Family::last_byte, 5000, 17, true, 8},
                      KeySortCase{Family::last_byte, 40, 300, true, 8},
                      KeySortCase{Family::one_letter, 3000, 200, true, 0},
                      KeySortCase{Family::one_letter, 100, 20, true, 0}, KeySortCase{Family::random, 1, 999, false, 8}),
    [](const auto &info) {
        return std::string(name_of(info.param.family)) + "_" + std::to_string(info.param.n) + "_up_to_" +
               std::to_string(info.param.longest);
    });

// The radix sort's own paths: buckets under small_below go to small(),
// words all alike to refill(), which may end the sort.
TEST(RadixSort, TakesSmallAndRefillPaths) {
    struct Case {
        const char *name;
        std::vector<std::uint64_t> words;
        std::size_t small_below;
        bool small_called, refill_called;
    };
    std::vector<std::uint64_t> spread(1000), alike(1000, 0x4141414141414141);
    for (std::size_t i = 0; i < spread.size(); ++i)
        spread[i] = (i * 0x9e3779b97f4a7c15) ^ (i << 56);
    const Case cases[] = {
        {"few_go_to_small", spread, 2000, true, false},
        {"many_split_then_small", spread, 16, true, false},
        {"alike_refill", alike, 16, false, true},
        {"two_keys_no_call", {2, 1}, 1, false, false},
    };
    for (const Case &c : cases) {
        std::vector<std::uint64_t> w = c.words;
        bool small_called = false, refill_called = false;
        radix_sort(
            w.data(), w.data() + w.size(), [](std::uint64_t v) { return v; },
            [&](std::uint64_t *f, std::uint64_t *l, std::size_t) {
                small_called = true;
                std::sort(f, l);
            },
            [&](std::uint64_t *, std::uint64_t *, std::size_t) { return refill_called = true, false; }, 0, 0,
            c.small_below);
        EXPECT_TRUE(std::is_sorted(w.begin(), w.end())) << c.name;
        EXPECT_EQ(small_called, c.small_called) << c.name;
        EXPECT_EQ(refill_called, c.refill_called) << c.name;
    }
}

} // namespace
