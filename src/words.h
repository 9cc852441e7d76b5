// Keys as words: the loads and stores of eight bytes in the input's byte
// order, the masks that cut a key's words to its bytes, and a key of 9 to
// 16 bytes as a pair of big-endian words, one of 17 to 24 bytes as a trio
// of them. Standard library only, with the builtins of bits.h.
//
// Every part of the program that looks at a key's first 16 bytes names
// them alike: `first` is bytes 0 to 7, `second` bytes 8 to 15, each
// padded with zero bytes past the key's end. The slots hold them as
// little-endian words (the key's first byte lowest, see slot.h); the
// stores and the sorts as big-endian ones (the first byte highest), whose
// order as numbers is the order of the keys.

#pragma once

#include "bits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace toklist {
namespace {

// Eight bytes as a word, the first byte lowest, whatever the machine's
// byte order.
inline std::uint64_t load_le(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = byteswap64(v);
    return v;
}

// A big-endian word's bytes, most significant first, whatever the
// machine's order.
inline void store_be(char *p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little)
        v = byteswap64(v);
    std::memcpy(p, &v, 8);
}

// The low n bytes (1 to 8) of a little-endian word.
constexpr std::uint64_t low_bytes(std::size_t n) { return ~std::uint64_t{0} >> (64 - 8 * n); }

// Each pair masks the first and the second word of a key of n bytes, for
// n from 0 to 16, to its bytes.
inline constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 17> word_masks = [] {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 17> m{};
    for (std::size_t n = 1; n <= 16; ++n)
        m[n] = {low_bytes(n < 8 ? n : 8), n > 8 ? low_bytes(n - 8) : 0};
    return m;
}();

// The first and second words of a key, little-endian, padded with zero
// bytes (the second zero for a key of up to eight); of a longer key, its
// first 16 bytes. Reads 16 bytes from the key's start, which must be
// readable.
inline std::uint64_t first_word(std::string_view key) {
    return load_le(key.data()) & word_masks[std::min<std::size_t>(key.size(), 16)].first;
}
inline std::uint64_t second_word(std::string_view key) {
    return load_le(key.data() + 8) & word_masks[std::min<std::size_t>(key.size(), 16)].second;
}

// A key of 9 to 16 bytes as two big-endian words: their order as pairs of
// numbers is the order of the keys.
struct KeyPair {
    std::uint64_t first, second;
    friend bool operator==(const KeyPair &a, const KeyPair &b) { return a.first == b.first && a.second == b.second; }
    friend bool operator<(const KeyPair &a, const KeyPair &b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    }
};

inline KeyPair pair_of(std::string_view key) { return {byteswap64(first_word(key)), byteswap64(second_word(key))}; }

// How many bytes a pair's key has: the pair ends at its last byte that
// is not zero. A key of up to eight bytes as a pair, its second word
// zero, has a length too: the listing writes such keys and the pairs'
// alike.
inline std::size_t pair_length(const KeyPair &k) {
    // The first word's zero bits count only where the second is all zero:
    // a mask, not a branch, which the listing would mispredict where short
    // keys and pairs come in no order.
    const std::uint64_t none = 0 - std::uint64_t{k.second == 0};
    const std::uint64_t zero_bits = static_cast<std::uint64_t>(std::countr_zero(k.second)) +
                                    (static_cast<std::uint64_t>(std::countr_zero(k.first)) & none);
    return 16 - static_cast<std::size_t>(zero_bits / 8);
}
// The bytes of a pair's key, written at buf (room for 16, and the bytes
// read past them: 48 in all).
inline std::string_view pair_bytes(const KeyPair &k, char *buf) {
    store_be(buf, k.first), store_be(buf + 8, k.second);
    return {buf, pair_length(k)};
}

// A key of 17 to 24 bytes as three big-endian words, `third` its bytes
// 16 to 23: their order as trios of numbers is the order of the keys.
struct KeyTrio {
    std::uint64_t first, second, third;
    // Not defaulted: that was a call of memcmp, in the store's set.
    friend bool operator==(const KeyTrio &a, const KeyTrio &b) {
        return ((a.first ^ b.first) | (a.second ^ b.second) | (a.third ^ b.third)) == 0;
    }
    friend bool operator<(const KeyTrio &a, const KeyTrio &b) {
        return a.first != b.first ? a.first < b.first : a.second != b.second ? a.second < b.second : a.third < b.third;
    }
};

// The bytes of a trio's key, written at buf (room for 24, and the bytes
// read past them: 48 in all).
inline std::string_view trio_bytes(const KeyTrio &k, char *buf) {
    store_be(buf, k.first), store_be(buf + 8, k.second), store_be(buf + 16, k.third);
    return {buf, 16 + static_cast<std::size_t>(71 - std::countr_zero(k.third)) / 8};
}

// Eight bytes of a key from byte 8 * level on, padded with zero bytes, as
// a big-endian number: the order of these numbers is the order of the
// keys as far as they go, since no key holds a zero byte. Reads up to 16
// bytes past the key's end, which must be readable.
inline std::uint64_t word_at(std::string_view key, std::size_t level) {
    const std::size_t from = std::min(8 * level, key.size());
    return byteswap64(load_le(key.data() + from) & word_masks[std::min<std::size_t>(key.size() - from, 8)].first);
}

// A key of 17 to 24 bytes as a trio. Reads up to 16 bytes past the key's
// end, as word_at() does.
inline KeyTrio trio_of(std::string_view key) { return {word_at(key, 0), word_at(key, 1), word_at(key, 2)}; }

// Equal bytes, n of them; both sides must have slack bytes after them.
inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n <= 16)
        return load_le(a) == load_le(b) && load_le(a + n - 8) == load_le(b + n - 8);
    return std::memcmp(a, b, n) == 0;
}

} // namespace
} // namespace toklist
