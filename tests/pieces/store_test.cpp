// The sorted store against a std::set, in the tests' sizes (small chunks,
// a scratch of 64 keys): its buckets in key order, its duplicates
// dropped by the listing and, where it holds many, as it goes, its
// estimate, and its chunk pool.

#define TOKLIST_SMALL_STORE 1

#include "hash.h"
#include "store.h"
#include "words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace toklist;

std::string padded(const std::string &k) { return k + std::string(32, '\0'); }

std::uint64_t hash_of(const std::string &k) {
    const std::string p = padded(k);
    return hash_bytes(fixed_key, p.data(), k.size());
}

// A key of up to eight bytes as the table's slot word, the form add() takes.
std::uint64_t slot_word(const std::string &k) { return first_word(padded(k).substr(0, k.size())); }

std::string random_key(std::mt19937_64 &rng, std::size_t least, std::size_t most, const std::string &prefix = "") {
    std::string k = prefix;
    for (std::size_t n = least + rng() % (most - least + 1); k.size() < n;)
        k.push_back(static_cast<char>(1 + rng() % 255));
    return k;
}

// The keys of a store's largest bucket, each once: more than the scratch
// holds shows that a bucket took a copy of its own.
template <typename Store> std::size_t largest_bucket(Store &store) {
    std::size_t largest = 0;
    for (std::size_t b = 0; b < Store::bucket_count; ++b) {
        const auto [from, to] = store.sorted_bucket(b);
        largest = std::max(largest, static_cast<std::size_t>(to - from));
    }
    return largest;
}

struct ShortCase {
    const char *name;
    std::size_t first, more; // keys seen before the store opens, and after
    std::size_t alphabet;    // of their first byte: few, for large buckets
    bool repeats;            // every key after the first ones one of them
    std::size_t times = 1;   // each key after them added so many times in a row
};

class ShortStore : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortStore, ListsAsASet) {
    const ShortCase c = GetParam();
    std::mt19937_64 rng(c.first + c.more);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < c.first; ++i) {
        std::string k = random_key(rng, 1, 8);
        k[0] = static_cast<char>(1 + rng() % c.alphabet);
        keys.push_back(k);
    }
    SortedStore<ShortKeys> store;
    ASSERT_FALSE(store.is_open());
    store.open(keys.size(), [&](auto &&f) {
        for (const std::string &k : keys)
            f(slot_word(k), hash_of(k));
    });
    ASSERT_TRUE(store.is_open());
    std::set<std::string> distinct(keys.begin(), keys.end());
    std::string k;
    for (std::size_t i = 0; i < c.more; ++i) {
        if (i % c.times == 0)
            k = c.repeats ? keys[rng() % keys.size()] : random_key(rng, 1, 8);
        store.add(slot_word(k), hash_of(k));
        distinct.insert(k);
        if (i % 200 == 199) // as the run asks, now and then
            store.look();
    }
    // The estimate makes no small-range correction: it is good from a few
    // times its 4096 registers, where a store opens.
    const double e = static_cast<double>(store.estimate()), d = static_cast<double>(distinct.size());
    if (d > 10000) {
        EXPECT_NEAR(e / d, 1.0, 0.05) << "estimate " << e << " of " << d;
    }
    // Keys nearly all distinct are never passed over before the listing;
    // keys that come again are, each kept.
    EXPECT_EQ(store.made_distinct() > 0, c.repeats || c.times > 1);

    // The listing: bucket by bucket in order, each sorted, each key once.
    std::vector<std::string> listed;
    std::size_t largest = 0;
    for (std::size_t b = 0; b < SortedStore<ShortKeys>::bucket_count; ++b) {
        const auto [first, end] = store.sorted_bucket(b);
        largest = std::max(largest, static_cast<std::size_t>(end - first));
        for (const std::uint64_t *w = first; w != end; ++w) {
            char bytes[8];
            store_be(bytes, *w);
            std::string k(bytes, 8);
            k.resize(k.find('\0') == std::string::npos ? 8 : k.find('\0'));
            listed.push_back(k);
        }
    }
    EXPECT_EQ(listed, std::vector<std::string>(distinct.begin(), distinct.end()));
    if (c.alphabet == 1) {
        EXPECT_GT(largest, 64u) << "no bucket passed the scratch";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShortStore,
                         ::testing::Values(ShortCase{"distinct", 3000, 20000, 200, false},
                                           ShortCase{"distinct_one_first_byte", 3000, 5000, 1, false},
                                           ShortCase{"repeats", 3000, 200000, 200, true},
                                           // Made distinct, a key that does not come again stays.
                                           ShortCase{"each_new_key_thrice", 3000, 300000, 200, false, 3},
                                           ShortCase{"few_keys", 10, 100, 5, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A bucket's chunks, rewritten with some words and written on: those
// words come back as they were written, apart from those written since,
// wherever the rewrite's last chunk ended and however many chunks the
// words since took.
struct ApartCase {
    const char *name;
    std::size_t rewritten, since; // words, in keys of two words
};

const ApartCase apart_cases[] = {
    {"nothing_since", 40, 0},
    {"since_within_its_last_chunk", 10, 8},
    {"since_past_its_last_chunk", 10, 200},
    {"rewrite_of_whole_chunks", 2 * ChunkPool<2>::chunk_units, 50},
    {"rewrite_over_chunks_and_a_part", 3 * ChunkPool<2>::chunk_units + 6, 3 * ChunkPool<2>::chunk_units},
    {"rewrite_to_fewer_chunks", 4, 2},
};

class ChunksApart : public ::testing::TestWithParam<ApartCase> {};

TEST_P(ChunksApart, GivesTheRewrittenWordsBackApartFromThoseSince) {
    const ApartCase &c = GetParam();
    using Pool = ChunkPool<2>;
    Pool pool;
    Bucket b{};
    b.n = Pool::chunk_units, b.stride = 2;
    auto put = [&](std::uint64_t w0, std::uint64_t w1) {
        if (b.n + 2 > Pool::chunk_units)
            pool.next_chunk(b);
        b.words[b.n] = w0, b.words[b.n + 1] = w1, b.n += 2;
    };
    for (std::uint64_t i = 0; i < 500; ++i) // more than the rewrite keeps: chunks go back
        put(i, ~i);
    std::vector<std::uint64_t> kept;
    for (std::uint64_t i = 0; i < c.rewritten; ++i)
        kept.push_back(1000 + i);
    const auto at = pool.rewrite(b, kept.data(), kept.size());
    std::vector<std::uint64_t> since;
    for (std::uint64_t i = 0; i < c.since; i += 2)
        put(5000 + i, 5001 + i), since.push_back(5000 + i), since.push_back(5001 + i);
    std::vector<std::uint64_t> got_kept(kept.size() + since.size()), got_since(kept.size() + since.size());
    const std::size_t n = Pool::gather_apart(b, at, got_kept.data(), got_since.data());
    ASSERT_EQ(n, since.size());
    EXPECT_EQ(at.before + at.last, kept.size());
    got_kept.resize(kept.size()), got_since.resize(n);
    EXPECT_EQ(got_kept, kept) << "the rewritten words, in order";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want_keys, got_keys; // in chunks, the last first
    for (std::size_t i = 0; i < n; i += 2)
        want_keys.push_back({since[i], since[i + 1]}), got_keys.push_back({got_since[i], got_since[i + 1]});
    std::sort(want_keys.begin(), want_keys.end());
    std::sort(got_keys.begin(), got_keys.end());
    EXPECT_EQ(got_keys, want_keys) << "the words since, whole keys";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChunksApart, ::testing::ValuesIn(apart_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Repeats, in every form: once the buckets hold many, each bucket is made
// distinct as it doubles, in the cache or, larger than the scratch,
// through a copy of its own, and the store holds a bounded multiple of
// its distinct keys however often they come; the listing is still the
// set. Keys without the prefix of those first seen all go to the first
// bucket or the last, which so grows past the scratch.
struct RepeatCase {
    const char *name;
    int words;           // a key's: 1 for up to eight bytes, 2 for 9 to 16, 3 for 17 to 24
    std::string prefix;  // that the keys first seen share
    std::size_t outside; // distinct keys without it, among the repeats
};

class StoreRepeats : public ::testing::TestWithParam<RepeatCase> {};

template <typename Form>
void expect_repeats_made_distinct(const RepeatCase &c, std::size_t least, std::size_t most, auto &&key_of,
                                  auto &&text_of) {
    std::mt19937_64 rng(c.prefix.size() * 13 + c.outside + c.words);
    std::vector<std::string> first, all;
    for (int i = 0; i < 2000; ++i)
        first.push_back(random_key(rng, std::max(least, c.prefix.size() + 1), most, c.prefix));
    all = first;
    for (std::size_t i = 0; i < c.outside; ++i)
        all.push_back(random_key(rng, least, most)); // without the prefix, nearly always
    SortedStore<Form> store;
    store.open(first.size(), [&](auto &&f) {
        for (const std::string &k : first)
            f(key_of(k), hash_of(k));
    });
    const std::size_t added = 300'000;
    for (std::size_t i = 0; i < added; ++i) {
        const std::string &k = all[rng() % all.size()];
        store.add(key_of(k), hash_of(k));
        if (i % 200 == 199)
            store.look();
    }
    const std::set<std::string> want(all.begin(), all.end());
    EXPECT_GT(store.made_distinct(), 0u);
    EXPECT_GT(store.merged().times, 0u) << "keys made distinct before merged with those added since";
    // Each bucket at most twice its distinct keys (trios: an eighth more),
    // past its first two chunks: far below the keys added.
    EXPECT_LT(store.held(), added / 4) << "held " << store.held() << " of " << want.size() << " distinct";
    // The chunks a bucket made distinct no longer needs go to the next
    // that grows.
    EXPECT_LT(store.chunk_words(), added / 2) << "chunks not taken again";
    if (c.outside > 0) {
        EXPECT_GT(largest_bucket(store), 64u) << "no bucket passed the scratch";
    }
    std::vector<std::string> listed;
    for (StoreCursor<SortedStore<Form>> k(&store); k.more(); k.pop())
        listed.push_back(text_of(k.peek()));
    EXPECT_EQ(listed, std::vector<std::string>(want.begin(), want.end()));
}

TEST_P(StoreRepeats, MadeDistinctAsTheyCome) {
    const RepeatCase c = GetParam();
    if (c.words == 3) {
        expect_repeats_made_distinct<TrioKeys>(
            c, 17, 24, [](const std::string &k) { return trio_of(std::string_view(padded(k).c_str(), k.size())); },
            [](const KeyTrio &t) {
                char bytes[48] = {};
                return std::string(trio_bytes(t, bytes));
            });
        return;
    }
    if (c.words == 2) {
        expect_repeats_made_distinct<PairKeys>(
            c, 9, 16, [](const std::string &k) { return pair_of(std::string_view(padded(k).c_str(), k.size())); },
            [](const KeyPair &p) {
                char bytes[48] = {};
                return std::string(pair_bytes(p, bytes));
            });
        return;
    }
    expect_repeats_made_distinct<ShortKeys>(c, 1, 8, slot_word, [](std::uint64_t be) {
        char bytes[8];
        store_be(bytes, be);
        std::string k(bytes, 8);
        return k.substr(0, k.find('\0'));
    });
}

INSTANTIATE_TEST_SUITE_P(Forms, StoreRepeats,
                         ::testing::Values(RepeatCase{"short_keys", 1, "", 0},
                                           RepeatCase{"short_keys_a_large_edge_bucket", 1, "ab", 300},
                                           RepeatCase{"pairs", 2, "", 0},
                                           RepeatCase{"pairs_kept_as_second_words", 2, "abcdefgh", 0},
                                           RepeatCase{"pairs_a_large_edge_bucket", 2, "abc", 300},
                                           RepeatCase{"trios", 3, "", 0},
                                           RepeatCase{"trios_sharing_eleven_bytes", 3, "abcdefghijk", 0},
                                           RepeatCase{"trios_a_large_edge_bucket", 3, "abc", 300}),
                         [](const auto &info) { return std::string(info.param.name); });

// A bucket made distinct takes keys before the next time by the share of
// the keys added that repeat: a trio's, until about an eighth of its keys
// are repeats (more room where fewer repeat), at most as many again; a
// short key's, as many again whatever the share. Either way a trio store
// holds its distinct keys and few more.
struct RoomCase {
    const char *name;
    double repeat;          // the share of the keys added that repeat
    double least, most;     // room for 8,000 words, over 8,000
};

class TrioRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(TrioRoom, FollowsTheShareOfRepeats) {
    const RoomCase c = GetParam();
    std::mt19937_64 rng(61);
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i)
        keys.push_back(random_key(rng, 17, 24));
    auto trio = [](const std::string &k) { return trio_of(std::string_view(padded(k).c_str(), k.size())); };
    SortedStore<TrioKeys> trios;
    SortedStore<ShortKeys> shorts;
    auto short_of = [](const std::string &k) { return slot_word(k.substr(0, 8)); };
    trios.open(keys.size(), [&](auto &&f) {
        for (const std::string &k : keys)
            f(trio(k), hash_of(k));
    });
    shorts.open(keys.size(), [&](auto &&f) {
        for (const std::string &k : keys)
            f(short_of(k), hash_of(k.substr(0, 8)));
    });
    for (int i = 0; i < 200'000; ++i) {
        const bool fresh = std::uniform_real_distribution<double>(0, 1)(rng) >= c.repeat;
        if (fresh)
            keys.push_back(random_key(rng, 17, 24));
        const std::string &k = fresh ? keys.back() : keys[rng() % keys.size()];
        trios.add(trio(k), hash_of(k));
        shorts.add(short_of(k), hash_of(k.substr(0, 8)));
        if (i % 200 == 199)
            trios.look(), shorts.look();
    }
    // The keys first seen repeat none: the share is of all the keys added.
    const double share = c.repeat * 200'000 / 220'000;
    EXPECT_NEAR(trios.repeat_share(), share, 0.05);
    const double room = static_cast<double>(trios.room_of(8000)) / 8000;
    EXPECT_GE(room, c.least);
    EXPECT_LE(room, c.most);
    EXPECT_EQ(shorts.room_of(8000), 8000u) << "a short key's bucket takes as many again";
    const std::size_t distinct = std::set<std::string>(keys.begin(), keys.end()).size();
    if (c.repeat >= 0.3) {
        EXPECT_GT(trios.made_distinct(), 0u);
    }
    EXPECT_LT(trios.held(), distinct + distinct / 4) << "repeats held";
}

// 1 / (8 x share), at most 1: 0.9 x 10 / 11 of the keys repeat, room 0.15;
// 0.3 x 10 / 11, 0.46; a tenth x 10 / 11, 1.
INSTANTIATE_TEST_SUITE_P(Shares, TrioRoom,
                         ::testing::Values(RoomCase{"most_repeat", 0.9, 0.13, 0.17},
                                           RoomCase{"some_repeat", 0.3, 0.40, 0.52},
                                           RoomCase{"few_repeat_as_many_again", 0.1, 1.0, 1.0}),
                         [](const auto &info) { return std::string(info.param.name); });

struct PairCase {
    const char *name;
    std::string prefix; // that the keys first seen share
    std::size_t outside; // keys after them without it
};

class PairStore : public ::testing::TestWithParam<PairCase> {};

// Pairs choose their buckets by the bytes after those the first keys
// share; keys without those bytes go to the first bucket or the last;
// with eight or more shared, a key is kept as its second word. The
// cursor lists each key once, in order.
TEST_P(PairStore, CursorListsAsASet) {
    const PairCase c = GetParam();
    std::mt19937_64 rng(c.prefix.size() * 31 + c.outside);
    std::vector<std::string> first;
    for (int i = 0; i < 2000; ++i)
        first.push_back(random_key(rng, std::max<std::size_t>(9, c.prefix.size() + 1), 16, c.prefix));
    SortedStore<PairKeys> store;
    store.open(first.size(), [&](auto &&f) {
        for (const std::string &k : first)
            f(pair_of(std::string_view(padded(k).c_str(), k.size())), hash_of(k));
    });
    std::set<std::string> want(first.begin(), first.end());
    auto add = [&](const std::string &k) {
        const std::string p = padded(k);
        store.add(pair_of(std::string_view(p.data(), k.size())), hash_of(k));
        want.insert(k);
    };
    for (int i = 0; i < 3000; ++i)
        add(i % 3 == 0 ? first[rng() % first.size()]
                       : random_key(rng, std::max<std::size_t>(9, c.prefix.size() + 1), 16, c.prefix));
    for (std::size_t i = 0; i < c.outside; ++i)
        add(random_key(rng, 9, 16)); // below or above the prefix, nearly always
    // Some bucket holds more than the scratch (those outside fill the first
    // and the last): each such is sorted through a copy of its own.
    EXPECT_GT(largest_bucket(store), 64u) << "no bucket passed the scratch";
    std::vector<std::string> listed;
    for (StoreCursor<SortedStore<PairKeys>> k(&store); k.more(); k.pop()) {
        char bytes[48] = {};
        listed.emplace_back(pair_bytes(k.peek(), bytes));
    }
    EXPECT_EQ(listed, std::vector<std::string>(want.begin(), want.end()));
}

INSTANTIATE_TEST_SUITE_P(Prefixes, PairStore,
                         ::testing::Values(PairCase{"no_prefix", "", 0}, PairCase{"three_bytes", "abc", 500},
                                           PairCase{"eight_bytes_narrow", "abcdefgh", 500},
                                           PairCase{"eleven_bytes_narrow", "abcdefghijk", 300}),
                         [](const auto &info) { return std::string(info.param.name); });

// The prefix the buckets are chosen after, learnt from the keys first
// seen, as the store's open() hands them: the one most keys share, which
// a few keys without it do not undo, and never one that sends a large
// share of the keys outside it.
struct PrefixCase {
    const char *name;
    std::string prefix;      // that most keys share
    std::size_t odd_every;   // a key without it every so many keys (0: none)
    bool odd_first;          // and the first key without it
    std::string then;        // bytes after the prefix, one of them at random
    int want;                // bytes of the prefix learnt
};

class PrefixLearning : public ::testing::TestWithParam<PrefixCase> {};

// The keys of a case, of least to most bytes.
std::vector<std::string> prefix_case_keys(const PrefixCase &c, std::size_t least, std::size_t most) {
    std::mt19937_64 rng(c.prefix.size() * 7 + c.odd_every + c.then.size());
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < 3000; ++i) {
        const bool odd = (c.odd_first && i == 0) || (c.odd_every != 0 && i % c.odd_every == c.odd_every / 2);
        std::string k = odd ? std::string(c.prefix.size(), 'Z') : c.prefix;
        if (!c.then.empty())
            k.push_back(c.then[rng() % c.then.size()]);
        keys.push_back(random_key(rng, std::max(least, k.size() + 2), most, k));
    }
    return keys;
}

// Learns a form's prefix from the keys, as SortedStore::open() hands them
// (as the form's add() takes them: `word` of a key), and checks it.
template <typename Form, typename Word>
void expect_prefix(const PrefixCase &c, const std::vector<std::string> &keys, Word &&word, const char *what) {
    Form form;
    form.learn(keys.size(), [&](auto &&f) {
        for (const std::string &k : keys)
            f(word(k), 0);
    });
    EXPECT_EQ(form.prefix_bytes(), c.want) << what;
    std::size_t outside = 0;
    for (const std::string &k : keys)
        outside += form.outside(Form::order(word(k))) != 0;
    EXPECT_LE(outside, keys.size() / 4) << what;
}

TEST_P(PrefixLearning, TakesThePrefixMostKeysShare) {
    const PrefixCase c = GetParam();
    expect_prefix<PairKeys>(
        c, prefix_case_keys(c, 9, 16),
        [](const std::string &k) { return pair_of(std::string_view(padded(k).c_str(), k.size())); }, "pairs");
    expect_prefix<TrioKeys>(
        c, prefix_case_keys(c, 17, 24),
        [](const std::string &k) { return trio_of(std::string_view(padded(k).c_str(), k.size())); }, "trios");
    if (c.prefix.size() + 2 < 8)
        expect_prefix<ShortKeys>(c, prefix_case_keys(c, 1, 8), slot_word, "short keys");
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrefixLearning,
                         ::testing::Values(PrefixCase{"none", "", 0, false, "", 0},
                                           PrefixCase{"shared_by_all", "abcd", 0, false, "", 4},
                                           PrefixCase{"one_odd_first_key", "abcd", 0, true, "", 4},
                                           PrefixCase{"odd_keys_scattered", "ab", 40, false, "", 2},
                                           PrefixCase{"long_prefix_odd_first", "AAAAAAAA", 0, true, "", 8},
                                           // 2 of 3 keys have 'x' after the prefix: not part of it
                                           PrefixCase{"a_common_byte_after", "abc", 0, false, "xxy", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// The estimate alone, on keys whose hashes, unmixed, fall on a lattice:
// keys that count up in a few bytes. Unmixed, some of these families
// read as a fraction of their count; mixed, each is within the
// estimate's error of it.
struct EstimateCase {
    const char *name;
    std::string (*key)(std::size_t i);
};

std::string counted_after_eight_bytes(std::size_t i) {
    return std::string("AAAAAAAA") + static_cast<char>(1 + i % 255) + static_cast<char>(1 + i / 255 % 255) +
           static_cast<char>(1 + i / 65025 % 255);
}
std::string decimal(std::size_t i) { return std::to_string(i); }
std::string named(std::size_t i) { return "id" + std::to_string(i); }
std::string hex_of_a_stride(std::size_t i) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zx", i * 7919);
    return b;
}
std::string random_nine(std::size_t i) {
    std::string k;
    for (std::uint64_t x = i; k.size() < 9;) { // splitmix64, a byte of each
        x += 0x9e3779b97f4a7c15;
        const std::uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
        k.push_back(static_cast<char>(1 + ((z ^ (z >> 27)) * 0x94d049bb133111eb >> 56) % 255));
    }
    return k;
}

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, CountsKeysThatCountUp) {
    for (const std::size_t n : {std::size_t{300'000}, std::size_t{1'000'000}}) {
        DistinctEstimate e;
        for (std::size_t i = 0; i < n; ++i)
            e.add(hash_of(GetParam().key(i)));
        EXPECT_NEAR(static_cast<double>(e.estimate()) / static_cast<double>(n), 1.0, 0.05) << n << " keys";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Estimate,
                         ::testing::Values(EstimateCase{"counted_after_eight_bytes", counted_after_eight_bytes},
                                           EstimateCase{"decimal", decimal}, EstimateCase{"named", named},
                                           EstimateCase{"hex_of_a_stride", hex_of_a_stride},
                                           EstimateCase{"random_nine_bytes", random_nine}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
