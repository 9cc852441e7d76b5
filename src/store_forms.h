// The two forms of key a sorted store keeps: the short keys, of up to
// eight bytes, as one big-endian word; and the keys of 9 to 16 bytes as a
// pair of them. Each form says how its keys choose a bucket and how they
// are written into a bucket's words. Standard library only, with the
// words of words.h.

#pragma once

#include "bits.h"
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
// of pairs, up to 16.
inline int bytes_alike(std::uint64_t a, std::uint64_t b) { return a == b ? 8 : std::countl_zero(a ^ b) / 8; }
inline int bytes_alike(const KeyPair &a, const KeyPair &b) {
    return a.first != b.first ? bytes_alike(a.first, b.first) : 8 + bytes_alike(a.second, b.second);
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
        static constexpr std::size_t most = 4;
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

} // namespace
} // namespace toklist
