// toklist's keyed hash of byte strings, shared by the program and by the
// benchmark's generator of colliding tokens, which must hash exactly alike.
//
// The key is chosen afresh by every run: a file that someone crafts so
// that its tokens all fall into one place of the table would need the key
// of the run that reads it. The output does not depend on the key, since
// the listing is sorted.

#pragma once

#include "config.h"
#include "words.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace toklist {
namespace {

struct HashKey {
    std::uint64_t k0, k1, k2;
};

// The key that builds with TOKLIST_FIXED_KEY use in place of a fresh one:
// the benchmark crafts tokens that collide under it, to show what a fixed
// key would let anyone do.
constexpr HashKey fixed_key = {0x9e3779b97f4a7c15, 0xd6e8feb86659fd93, 0xa0761d6478bd642f};

// The 128-bit product of a and b from four 32-bit products, for targets
// with no 128-bit integers: the same value as there, so that every build
// hashes alike. Each of the four takes one multiply on a 32-bit machine.
constexpr std::pair<std::uint64_t, std::uint64_t> mul_wide(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t low32 = 0xffffffff;
    const std::uint64_t a0 = a & low32, a1 = a >> 32, b0 = b & low32, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & low32) + (p10 & low32); // below 3 * 2^32: no wrap
    return {(mid << 32) | (p00 & low32), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}

// Folds the 128-bit product: both halves depend on every bit of a and b.
// Nothing of either is dropped before the multiply: a mix that shifted b
// or set its low bit first would leave inputs that differ only there
// hashed alike under every key.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
#ifdef TOKLIST_INT128
    unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
#else
    const auto [lo, hi] = mul_wide(a, b);
    return lo ^ hi;
#endif
}

// A key of up to eight bytes, as a little-endian word padded with zero
// bytes: no token holds a zero byte, so the word has the length in it.
inline std::uint64_t hash_word(const HashKey &key, std::uint64_t w) { return mix(w ^ key.k0, key.k1); }

// A key of 9 to 16 bytes as two such words, the second padded; with a
// second word of zero it is hash_word, so that keys of up to 16 bytes are
// hashed alike with no branch on their length (in prose, where tokens of
// up to and over eight bytes come in no order, such a branch would often
// be mispredicted).
inline std::uint64_t hash_pair(const HashKey &key, std::uint64_t w0, std::uint64_t w1) {
    return mix(w0 ^ key.k0, w1 ^ key.k1);
}

// Reads whole words around the key: p must have 16 readable bytes after
// its n. Every word of the input meets a word of the key before it is
// multiplied, so that where two strings land depends on the key.
// Kept inline: it is called once a token, and a call would cost more
// than the hash of a short token itself.
[[gnu::always_inline]] inline std::uint64_t hash_bytes(const HashKey &key, const char *p, std::size_t n) {
    if (n <= 16)
        return hash_pair(key, load_le(p) & word_masks[n].first, load_le(p + 8) & word_masks[n].second);
    std::uint64_t h = n ^ key.k2;
    std::size_t i = 0;
    for (; i + 16 < n; i += 16)
        h = mix(load_le(p + i) ^ key.k0, load_le(p + i + 8) ^ key.k1 ^ h);
    return mix(load_le(p + n - 16) ^ key.k2, load_le(p + n - 8) ^ key.k1 ^ h);
}

} // namespace
} // namespace toklist
