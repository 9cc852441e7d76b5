// The two forms of key a sorted store keeps: the short keys, of up to
// eight bytes, as one big-endian word; and the keys of 9 to 16 bytes as a
// pair of them. Each form says how its keys choose a bucket and how they
// are written into a bucket's words. Standard library only, with the
// words of words.h.

#pragma once

#include "bits.h"
#include "words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace toklist {
namespace {

// Keys of up to eight bytes. add() takes a key as its slot word
// (little-endian, see slot.h); the store keeps it big-endian.
struct ShortKeys {
    using Key = std::uint64_t;
    static constexpr std::size_t units = 1;

    // A slot word as the store keeps it, and back.
    static Key order(std::uint64_t k) { return byteswap64(k); }

    template <typename Each> void learn(Each &&) {}

    // The two bytes that choose a key's bucket through the map: its first.
    std::size_t top(Key be) const { return static_cast<std::size_t>(be >> 48); }

    // Every short key goes through the map.
    int outside(Key) const { return 0; }

    static constexpr std::size_t stride_of(std::size_t, std::size_t) { return 1; }
    static constexpr std::size_t stride(std::size_t) { return 1; }

    // Writes the key at `at`; returns the words written.
    static std::size_t put(std::uint64_t *at, Key be, std::size_t) {
        *at = be;
        return 1;
    }

    // The n sorted words at w as keys, in place.
    std::pair<const Key *, const Key *> widen(std::uint64_t *w, std::size_t n) const { return {w, w + n}; }
};

// Keys of 9 to 16 bytes, as KeyPairs. Their buckets are chosen by the two
// bytes after the bytes that all the keys first seen share (tokens with
// a long prefix in common), and a key without that prefix goes to the
// first bucket or the last. Where the bytes shared are eight or more, a
// key of the middle buckets, which all have them, is kept as its second
// word alone: half the memory.
class PairKeys {
  public:
    using Key = KeyPair;
    static constexpr std::size_t units = 2;

    static Key order(const Key &k) { return k; }

    // Finds the bytes that the keys first seen, which each(f) hands to
    // f(key, hash), share.
    template <typename Each> void learn(Each &&each) {
        bool first = true;
        KeyPair differ{0, 0};
        each([&](const KeyPair &k, std::uint64_t) {
            if (std::exchange(first, false))
                prefix_ = k;
            differ.first |= k.first ^ prefix_.first, differ.second |= k.second ^ prefix_.second;
        });
        const int alike =
            differ.first != 0 ? std::countl_zero(differ.first) : 64 + std::countl_zero(differ.second);
        skip_ = std::min(alike / 8, 14);
        prefix_ = masked(prefix_);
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
