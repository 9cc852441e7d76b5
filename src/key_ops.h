// What the sorts do with a key of one, two or three words (words.h):
// its bytes, the bytes in which keys differ, their order, a choice
// between two with no branch, and the steps over sorted keys that the
// sorts and the stores share. Standard library only.

#pragma once

#include "words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

// Byte d of a key, counted from the least significant.
inline std::size_t key_byte(std::uint64_t w, int d) { return static_cast<std::size_t>(w >> (8 * d)) & 0xff; }
inline std::size_t key_byte(const KeyPair &p, int d) { return d < 8 ? key_byte(p.second, d) : key_byte(p.first, d - 8); }
inline std::size_t key_byte(const KeyTrio &t, int d) {
    return d < 8 ? key_byte(t.third, d) : d < 16 ? key_byte(t.second, d - 8) : key_byte(t.first, d - 16);
}

// The bytes in which x and y differ, added to d.
inline std::uint64_t add_differ(std::uint64_t d, std::uint64_t x, std::uint64_t y) { return d | (x ^ y); }
inline KeyPair add_differ(const KeyPair &d, const KeyPair &x, const KeyPair &y) {
    return {d.first | (x.first ^ y.first), d.second | (x.second ^ y.second)};
}
inline KeyTrio add_differ(const KeyTrio &d, const KeyTrio &x, const KeyTrio &y) {
    return {d.first | (x.first ^ y.first), d.second | (x.second ^ y.second), d.third | (x.third ^ y.third)};
}

// The bits in which any of the n keys at a differ from the first.
template <typename T> T differ_from_first(const T *a, std::size_t n) {
    T differ{};
    for (std::size_t i = 1; i < n; ++i)
        differ = add_differ(differ, a[i], a[0]);
    return differ;
}

// How many bytes of d are not zero: the bytes in which keys differ.
template <typename T> int bytes_set(const T &d) {
    int n = 0;
    for (int b = 0; b < static_cast<int>(sizeof(T)); ++b)
        n += key_byte(d, b) != 0;
    return n;
}

// The highest bit in which words differ; d is not zero.
inline int top_bit(std::uint64_t d) { return 63 - std::countl_zero(d); }

// A word's bits from bit `low` up.
inline std::uint64_t bits_from(std::uint64_t w, int low) { return w >> low; }

// The highest bit in which pairs differ, counted from the least
// significant of their 128; d is not zero.
inline int top_bit(const KeyPair &d) {
    return d.first != 0 ? 127 - std::countl_zero(d.first) : 63 - std::countl_zero(d.second);
}

// A pair's bits from bit `low` up, as many as a word holds.
inline std::uint64_t bits_from(const KeyPair &k, int low) {
    if (low >= 64)
        return k.first >> (low - 64);
    return low == 0 ? k.second : (k.second >> low) | (k.first << (64 - low));
}

// The same of trios, counted from the least significant of their 192.
inline int top_bit(const KeyTrio &d) {
    return d.first != 0 || d.second != 0 ? 64 + top_bit(KeyPair{d.first, d.second}) : top_bit(d.third);
}
inline std::uint64_t bits_from(const KeyTrio &k, int low) {
    if (low >= 64)
        return bits_from(KeyPair{k.first, k.second}, low - 64);
    return low == 0 ? k.third : (k.third >> low) | (k.second << (64 - low));
}

// a < b, for the insertion sort and the merge: of pairs and trios, with
// no branch on whether the first words are equal, which for keys that
// repeat is a toss of a coin.
inline bool before(std::uint64_t a, std::uint64_t b) { return a < b; }
inline bool before(const KeyPair &a, const KeyPair &b) {
    return static_cast<bool>(static_cast<int>(a.first < b.first) |
                             (static_cast<int>(a.first == b.first) & static_cast<int>(a.second < b.second)));
}
inline bool before(const KeyTrio &a, const KeyTrio &b) {
    const int low = static_cast<int>(a.second < b.second) |
                    (static_cast<int>(a.second == b.second) & static_cast<int>(a.third < b.third));
    return static_cast<bool>(static_cast<int>(a.first < b.first) | (static_cast<int>(a.first == b.first) & low));
}

// b where m is all ones, a where it is zero: a choice with no branch.
inline std::uint64_t pick(std::uint64_t m, std::uint64_t a, std::uint64_t b) { return (b & m) | (a & ~m); }
inline KeyPair pick(std::uint64_t m, const KeyPair &a, const KeyPair &b) {
    return {pick(m, a.first, b.first), pick(m, a.second, b.second)};
}
inline KeyTrio pick(std::uint64_t m, const KeyTrio &a, const KeyTrio &b) {
    return {pick(m, a.first, b.first), pick(m, a.second, b.second), pick(m, a.third, b.third)};
}

// Keeps the first of each run of equal keys in the n sorted at a, in
// place; returns how many are kept. With no branch on whether a key
// repeats, which for keys added twice at random goes either way.
inline bool differs(std::uint64_t a, std::uint64_t b) { return a != b; }
inline bool differs(const KeyPair &a, const KeyPair &b) { return ((a.first ^ b.first) | (a.second ^ b.second)) != 0; }
inline bool differs(const KeyTrio &a, const KeyTrio &b) { return !(a == b); } // == has no branch either
template <typename T> std::size_t drop_repeats(T *a, std::size_t n) {
    if (n == 0)
        return 0;
    std::size_t kept = 1;
    T last = a[0];
    for (std::size_t i = 1; i < n; ++i) {
        const T k = a[i];
        a[kept] = k;
        kept += static_cast<std::size_t>(differs(k, last));
        last = k;
    }
    return kept;
}

// The sorted keys x and y, each once in each, merged into out, each once:
// returns how many. Which comes next is chosen with no branch.
template <typename T> std::size_t merge_distinct(const T *x, std::size_t nx, const T *y, std::size_t ny, T *out) {
    std::size_t i = 0, j = 0, k = 0;
    while (i < nx && j < ny) {
        const T a = x[i], b = y[j];
        const std::size_t y_first = before(b, a), same = !differs(a, b);
        out[k++] = pick(0 - std::uint64_t{y_first}, a, b);
        i += y_first ^ 1, j += y_first | same;
    }
    T *end = std::copy(x + i, x + nx, out + k);
    end = std::copy(y + j, y + ny, end);
    return static_cast<std::size_t>(end - out);
}

template <typename T> void insertion_sort(T *a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const T v = a[i];
        std::size_t j = i;
        for (; j > 0 && before(v, a[j - 1]); --j)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

} // namespace
} // namespace toklist
