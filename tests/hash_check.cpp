// Checks that every bit of a token reaches toklist's hash, on the word
// size it is built for: a 32-bit build computes the product that the mix
// folds from 32-bit pieces, and a piece dropped there (a shift, a bit set
// before the multiply) would make tokens that differ only in it collide
// under every key, which no fresh key can spread.
//
// Under several keys it hashes
//   - every spelling of tokens of 16 B bytes that differ only in bit 0 of
//     byte 16 k + 8 (the low bit of the second word of each block), for B
//     from 1 to 3 and for B = 20 (320 bytes);
//   - for every length from 9 to 48, a token and each of its one-bit flips,
//     and the token under the key with each of its bits flipped;
// and reports any two tokens of one group with the same hash. It also
// compares the 128-bit product built from 32-bit pieces with the
// compiler's own where it has one. Prints what it checked; exit status 1
// on any failure.

#include "hash.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

int failures = 0;

// Hashes of the tokens of one group under one key; any two equal is a fault.
void expect_distinct(const char *group, std::size_t len, std::vector<std::uint64_t> hashes) {
    std::sort(hashes.begin(), hashes.end());
    const auto dup = std::adjacent_find(hashes.begin(), hashes.end());
    if (dup != hashes.end()) {
        ++failures;
        const auto same = std::count(hashes.begin(), hashes.end(), *dup);
        std::printf("FAIL: %s, %zu bytes: %td tokens share the hash %016llx\n", group, len, same,
                    static_cast<unsigned long long>(*dup));
    }
}

// The hash of tok, from a copy with the slack that hash_bytes may read.
std::uint64_t hash_of(const toklist::HashKey &key, const std::string &tok) {
    std::string padded = tok + std::string(16, '\0');
    return toklist::hash_bytes(key, padded.data(), tok.size());
}

} // namespace

int main() {
    std::mt19937_64 rng(20261220);
    // Not the zero key: with it the words of a token are multiplied as
    // they are, and a token of one repeated byte makes a product of
    // little variety; no run has such a key.
    std::vector<toklist::HashKey> keys = {toklist::fixed_key};
    for (int i = 0; i < 4; ++i)
        keys.push_back({rng(), rng(), rng()});

    std::size_t hashed = 0;
    for (const toklist::HashKey &key : keys) {
        for (std::size_t blocks : {1, 2, 3, 20}) {
            const std::size_t len = 16 * blocks;
            std::vector<std::uint64_t> hashes;
            for (std::size_t i = 0; i < (std::size_t{1} << blocks); ++i) {
                std::string tok(len, 'b');
                for (std::size_t k = 0; k < blocks; ++k)
                    if ((i >> k) & 1)
                        tok[16 * k + 8] = 'c';
                hashes.push_back(hash_of(key, tok));
            }
            hashed += hashes.size();
            expect_distinct("bit 0 of byte 16 k + 8", len, std::move(hashes));
        }
        for (std::size_t len = 9; len <= 48; ++len) {
            // Bytes of at least two set bits: no flip makes a zero byte,
            // which no token holds and whose padding the short path shares.
            std::string base;
            while (base.size() < len) {
                const auto c = static_cast<unsigned char>(rng());
                if (std::popcount(c) >= 2)
                    base.push_back(static_cast<char>(c));
            }
            const std::uint64_t base_hash = hash_of(key, base);
            std::vector<std::uint64_t> hashes = {base_hash};
            for (std::size_t i = 0; i < len; ++i)
                for (int bit = 0; bit < 8; ++bit) {
                    std::string tok = base;
                    tok[i] = static_cast<char>(tok[i] ^ (1 << bit));
                    hashes.push_back(hash_of(key, tok));
                }
            hashed += hashes.size();
            expect_distinct("one-bit flips", len, std::move(hashes));
            // Each bit of the key words that the token's length uses
            // (the third only past 16 bytes) moves its hash.
            for (int word = 0; word < (len > 16 ? 3 : 2); ++word)
                for (int bit = 0; bit < 64; ++bit) {
                    toklist::HashKey other = key;
                    std::uint64_t &w = word == 0 ? other.k0 : word == 1 ? other.k1 : other.k2;
                    w ^= std::uint64_t{1} << bit;
                    ++hashed;
                    if (hash_of(other, base) == base_hash) {
                        ++failures;
                        std::printf("FAIL: %zu bytes: bit %d of key word %d does not reach the hash\n", len, bit, word);
                    }
                }
        }
    }

    std::size_t products = 0;
#ifdef __SIZEOF_INT128__
    for (int i = 0; i < 100000; ++i, ++products) {
        // Operands with long runs of ones and zeros too, where carries cross the pieces.
        const int shape = i % 4;
        std::uint64_t a = rng(), b = rng();
        if (shape == 1)
            a = ~std::uint64_t{0} >> (rng() % 64), b = ~std::uint64_t{0} << (rng() % 64);
        else if (shape == 2)
            a = b = ~std::uint64_t{0} - rng() % 4;
        const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        const auto [lo, hi] = toklist::mul_wide(a, b);
        if (lo != static_cast<std::uint64_t>(m) || hi != static_cast<std::uint64_t>(m >> 64)) {
            ++failures;
            std::printf("FAIL: the product of %016llx and %016llx from 32-bit pieces is wrong\n",
                        static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
            break;
        }
    }
#endif
    std::printf("%zu-bit build, %s: %zu hashes under %zu keys, %zu products checked, %d failures\n",
                8 * sizeof(void *),
#ifdef __SIZEOF_INT128__
                "128-bit integers",
#else
                "product from 32-bit pieces",
#endif
                hashed, keys.size(), products, failures);
    return failures == 0 ? 0 : 1;
}
