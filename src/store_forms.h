// The three forms of key a sorted store keeps: the short keys, of up to
// eight bytes, as one big-endian word; the keys of 9 to 16 bytes as a
// pair of them; and the keys of 17 to 24 bytes as a trio of them. Each
// form says how its keys choose a bucket and how they are written into a
// bucket's words. Standard library only, with the words of words.h.

#pragma once

#include "bits.h"
#include "tuning.h"
#include "words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace toklist {
namespace {

// How many leading bytes two keys of the store share: of words, up to 8;
// of pairs, up to 16; of trios, up to 24.
inline int bytes_alike(std::uint64_t a, std::uint64_t b) { return a == b ? 8 : std::countl_zero(a ^ b) / 8; }
inline int bytes_alike(const KeyPair &a, const KeyPair &b) {
    return a.first != b.first ? bytes_alike(a.first, b.first) : 8 + bytes_alike(a.second, b.second);
}
inline int bytes_alike(const KeyTrio &a, const KeyTrio &b) {
    const KeyPair front{a.first, a.second}, other{b.first, b.second};
    return front != other ? bytes_alike(front, other) : 16 + bytes_alike(a.third, b.third);
}

// The prefix that a store's buckets are chosen after, found in one pass
// over the keys first seen, `count` of them, which each(f) hands to
// f(key). Not the bytes that all of them share, which one key can undo (a
// file's first line, a token cut at a chunk's end): then every key had
// the same two bytes after them and went to one bucket. Of the prefixes
// of a few of the keys, spread over them, the one whose fullest bucket
// would hold the fewest keys: a longer prefix sends more keys outside it,
// to the first bucket or the last; a shorter one sends the keys that
// share more with each other to one bucket. The count of its bytes leaves
// two bytes of the key to choose by.
template <typename Key, int KeyBytes> struct PrefixChoice {
    Key prefix{};
    int bytes = 0;

    template <typename Each> void learn(std::size_t count, Each &&each) {
        // The candidates: the keys at 0, a quarter, half and three quarters
        // of the way. Each is compared with the keys from itself on, so
        // that one pass does: shared[i][j] counts those that share exactly
        // j bytes with candidate i, of seen[i].
        static constexpr std::size_t most = tuning::prefix_candidates;
        std::array<Key, most> keys{};
        std::array<std::array<std::size_t, KeyBytes + 1>, most> shared{};
        std::array<std::size_t, most> seen{};
        std::size_t taken = 0, at = 0;
        each([&](const Key &k) {
            if (taken < most && at == taken * count / most)
                keys[taken++] = k;
            ++at;
            for (std::size_t i = 0; i < taken; ++i)
                ++shared[i][bytes_alike(k, keys[i])], ++seen[i];
        });
        // Shares of the keys each candidate saw, as fractions of them.
        auto share = [&](std::size_t i, int from, int to) {
            std::size_t n = 0;
            for (int j = from; j < to; ++j)
                n += shared[i][j];
            return static_cast<double>(n) / static_cast<double>(seen[i]);
        };
        double best = 2;
        for (std::size_t i = 0; i < taken; ++i)
            for (int n = 0; n <= KeyBytes - 2; ++n) {
                // Outside the prefix: those that share fewer bytes with it.
                double fullest = share(i, 0, n);
                // In one bucket at least: those that share two bytes more
                // with a candidate that has the prefix.
                for (std::size_t o = 0; o < taken; ++o)
                    if (bytes_alike(keys[i], keys[o]) >= n)
                        fullest = std::max(fullest, share(o, n + 2, KeyBytes + 1));
                if (fullest <= best) // the longer prefix, of two as good
                    best = fullest, prefix = keys[i], bytes = n;
            }
    }
};

// Keys of up to eight bytes. add() takes a key as its slot word
// (little-endian, see slot.h); the store keeps it big-endian.
struct ShortKeys {
    using Key = std::uint64_t;
    static constexpr std::size_t units = 1;
    // A bucket made distinct may take as many keys again before it is
    // next, whatever their repeats (see SortedStore::room(), TrioKeys).
    static constexpr std::size_t room_share = 1;
    // What the table takes for such a key: a slot, at half full.
    static constexpr std::size_t table_bytes = 16;

    // A slot word as the store keeps it, and back.
    static Key order(std::uint64_t k) { return byteswap64(k); }

    // The prefix of the keys first seen, `count` of them (see
    // PrefixChoice), which each(f) hands to f(word, hash).
    template <typename Each> void learn(std::size_t count, Each &&each) {
        PrefixChoice<Key, 8> c;
        c.learn(count, [&](auto &&f) { each([&](std::uint64_t k, std::uint64_t) { f(order(k)); }); });
        skip_ = c.bytes;
        mask_ = skip_ == 0 ? 0 : ~std::uint64_t{0} << (64 - 8 * skip_);
        prefix_ = c.prefix & mask_;
    }

    // The two bytes after the prefix, which choose a key's bucket through
    // the map.
    std::size_t top(Key be) const { return static_cast<std::size_t>((be << (8 * skip_)) >> 48); }
    // The same with no prefix: the key's first two bytes.
    static std::size_t lead(Key be) { return static_cast<std::size_t>(be >> 48); }

    // 0 for a key with the prefix, which goes through the map; -1 for one
    // below it (the first bucket), 1 above (the last).
    int outside(Key be) const {
        const Key p = be & mask_;
        return p == prefix_ ? 0 : p < prefix_ ? -1 : 1;
    }

    // The bytes of the prefix: for the tests.
    int prefix_bytes() const { return skip_; }

    static constexpr std::size_t stride_of(std::size_t, std::size_t) { return 1; }
    static constexpr std::size_t stride(std::size_t) { return 1; }

    // Writes the key at `at`; returns the words written.
    static std::size_t put(std::uint64_t *at, Key be, std::size_t) {
        *at = be;
        return 1;
    }

    // The n sorted words at w as keys, in place.
    std::pair<const Key *, const Key *> widen(std::uint64_t *w, std::size_t n) const { return {w, w + n}; }

  private:
    Key prefix_ = 0, mask_ = 0; // the prefix, and the mask of its bytes
    int skip_ = 0;              // skip_ bytes of it
};

// Keys of 9 to 16 bytes, as KeyPairs. Their buckets are chosen by the two
// bytes after a prefix that the keys first seen share (tokens with a long
// prefix in common), and a key without that prefix goes to the first
// bucket or the last. Where the bytes shared are eight or more, a key of
// the middle buckets, which all have them, is kept as its second word
// alone: half the memory.
class PairKeys {
  public:
    using Key = KeyPair;
    static constexpr std::size_t units = 2;
    static constexpr std::size_t room_share = 1;
    // What the table takes for such a key, at least: a slot, at half
    // full, and nine bytes and their length in the arena.
    static constexpr std::size_t table_bytes = 16 + 2 + 9;

    static Key order(const Key &k) { return k; }

    // The prefix of the keys first seen, `count` of them (see
    // PrefixChoice), which each(f) hands to f(key, hash).
    template <typename Each> void learn(std::size_t count, Each &&each) {
        PrefixChoice<Key, 16> c;
        c.learn(count, [&](auto &&f) { each([&](const KeyPair &k, std::uint64_t) { f(k); }); });
        skip_ = c.bytes;
        prefix_ = masked(c.prefix);
    }

    std::size_t top(const Key &be) const {
        const int bits = 8 * skip_;
        const std::uint64_t w = bits == 0    ? be.first
                                : bits < 64 ? (be.first << bits) | (be.second >> (64 - bits))
                                            : be.second << (bits - 64);
        return static_cast<std::size_t>(w >> 48);
    }
    // The same with no prefix: the key's first two bytes.
    static std::size_t lead(const Key &be) { return static_cast<std::size_t>(be.first >> 48); }

    // 0 for a key with the shared prefix, which goes through the map; -1
    // for one below it (the first bucket), 1 above (the last).
    int outside(const Key &be) const {
        const KeyPair p = masked(be);
        if (p == prefix_)
            return 0;
        return p < prefix_ ? -1 : 1;
    }

    // The words a key of bucket i of n takes.
    std::size_t stride_of(std::size_t i, std::size_t n) const { return skip_ >= 8 && i != 0 && i != n - 1 ? 1 : units; }
    static std::size_t stride(std::size_t bucket_stride) { return bucket_stride; }

    // A narrow bucket's key is its second word; the one written after it
    // falls in the chunk's last word, kept for it, or is written over by
    // the next key.
    static std::size_t put(std::uint64_t *at, const Key &be, std::size_t stride) {
        at[0] = stride == units ? be.first : be.second;
        at[1] = be.second;
        return stride;
    }

    // The n sorted words at w as keys: a narrow bucket's second words,
    // each widened in place to its pair, the last first (w has space for n
    // pairs).
    std::pair<const Key *, const Key *> widen(std::uint64_t *w, std::size_t n) const {
        Key *k = reinterpret_cast<Key *>(w);
        for (std::size_t i = n; i-- > 0;)
            k[i] = {prefix_.first, w[i]};
        return {k, k + n};
    }

    // The bytes of the prefix: for the tests.
    int prefix_bytes() const { return skip_; }

  private:
    // The first skip_ bytes of a pair, the rest zero.
    KeyPair masked(const KeyPair &k) const {
        const int bits = 8 * skip_;
        const std::uint64_t first = bits >= 64 ? ~std::uint64_t{0} : bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
        const std::uint64_t second = bits <= 64 ? 0 : ~std::uint64_t{0} << (128 - bits);
        return {k.first & first, k.second & second};
    }

    KeyPair prefix_{0, 0}; // the bytes the keys first seen share,
    int skip_ = 0;         // skip_ of them
};

// Keys of 17 to 24 bytes, as KeyTrios: their buckets chosen as the pairs'
// are, every key kept whole.
class TrioKeys {
  public:
    using Key = KeyTrio;
    static constexpr std::size_t units = 3;
    // A trio takes nearly what the table would for its key (a slot, and
    // 19 to 26 bytes in the arena), where a short key or a pair takes half
    // of it or less: its repeats held would raise the peak past the
    // table's. So a bucket made distinct takes keys before it is next
    // until about an eighth of its keys are repeats, not as many keys
    // again; and the buckets are made distinct once the store holds a
    // twelfth more than a trio a key, not the table's share (at that,
    // beside the rest of the run's memory, the peak passed the table's
    // where most tokens repeat; made distinct from the first repeat, a
    // store of few repeats ran slower: docs/measurements.md).
    static constexpr std::size_t room_share = tuning::trio_room_share;
    static constexpr std::size_t table_bytes = 24 + 2;

    static Key order(const Key &k) { return k; }

    // The prefix of the keys first seen, `count` of them (see
    // PrefixChoice), which each(f) hands to f(key, hash).
    template <typename Each> void learn(std::size_t count, Each &&each) {
        PrefixChoice<Key, 24> c;
        c.learn(count, [&](auto &&f) { each([&](const KeyTrio &k, std::uint64_t) { f(k); }); });
        skip_ = c.bytes;
        prefix_ = c.prefix;
    }

    // The two bytes after the prefix.
    std::size_t top(const Key &be) const {
        const std::array<std::uint64_t, 4> w{be.first, be.second, be.third, 0};
        const std::size_t i = static_cast<std::size_t>(skip_) / 8;
        const int bits = 8 * (skip_ % 8);
        const std::uint64_t lead = bits == 0 ? w[i] : (w[i] << bits) | (w[i + 1] >> (64 - bits));
        return static_cast<std::size_t>(lead >> 48);
    }
    // The same with no prefix: the key's first two bytes.
    static std::size_t lead(const Key &be) { return static_cast<std::size_t>(be.first >> 48); }

    // 0 for a key with the shared prefix, which goes through the map; -1
    // for one below it (the first bucket), 1 above (the last). A key that
    // shares fewer bytes with the prefix differs from it within them.
    int outside(const Key &be) const {
        if (bytes_alike(be, prefix_) >= skip_)
            return 0;
        return be < prefix_ ? -1 : 1;
    }

    static constexpr std::size_t stride_of(std::size_t, std::size_t) { return units; }
    static constexpr std::size_t stride(std::size_t) { return units; }

    static std::size_t put(std::uint64_t *at, const Key &be, std::size_t) {
        at[0] = be.first, at[1] = be.second, at[2] = be.third;
        return units;
    }

    // Never called with keys of one word: a trio's bucket has none.
    std::pair<const Key *, const Key *> widen(std::uint64_t *w, std::size_t n) const {
        const Key *k = reinterpret_cast<const Key *>(w);
        return {k, k + n / units};
    }

    // The bytes of the prefix: for the tests.
    int prefix_bytes() const { return skip_; }

  private:
    KeyTrio prefix_{};
    int skip_ = 0;
};

} // namespace
} // namespace toklist
