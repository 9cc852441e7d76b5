// The in-place most-significant-byte radix sort (American flag sort) of
// entries with a big-endian key word, which may be refilled with the
// key's next bytes. Standard library only.

#pragma once

#include "tuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace toklist {
namespace {

// Sorts [first, last) in place by key(e), a big-endian word, most
// significant byte first (American flag sort): 256 buckets by one byte,
// then each bucket by the next. Buckets of under small_below entries go
// to small(first, last, level). Where all eight bytes of the word agree, refill(first, last,
// level + 1) may load the next eight bytes of each entry's key into its
// word and return true, and the sort goes on with them as level + 1; a
// refill that returns false ends the sort of those entries. So keys that
// share a long prefix are still sorted by whole words, never left to a
// comparison sort over their bytes, which for tokens that share a long
// prefix would compare those bytes again and again. By radix the sort
// also does less work than one std::sort over the same entries, from
// thousands of keys to millions.
//
// The largest bucket is sorted by the loop, the others by a call, each
// at most half as large: the calls nest no deeper than log2 of the count,
// whatever the keys' length.
template <typename T, typename Key, typename Small, typename Refill>
void radix_sort(T *first, T *last, const Key &key, const Small &small, const Refill &refill, int depth = 0,
                std::size_t level = 0, std::size_t small_below = tuning::radix_small_below) {
    std::array<std::size_t, 256> count, next, end;
    for (;;) {
        const std::size_t n = static_cast<std::size_t>(last - first);
        if (n < 2)
            return;
        if (n < small_below) {
            small(first, last, level);
            return;
        }
        if (depth == 8) {
            if (!refill(first, last, level + 1))
                return;
            depth = 0, ++level;
        }
        const int shift = 56 - 8 * depth;
        auto digit = [&](const T &e) { return static_cast<std::size_t>(key(e) >> shift) & 0xff; };
        count.fill(0);
        for (const T *e = first; e != last; ++e)
            ++count[digit(*e)];
        ++depth;
        if (count[digit(*first)] == n) {
            // All alike in this byte: one pass finds how many more are,
            // rather than a count for each (keys that share a prefix).
            std::uint64_t differ = 0;
            for (const T *e = first + 1; e != last; ++e)
                differ |= key(*e) ^ key(*first);
            depth = std::max(depth, std::countl_zero(differ) / 8);
            continue;
        }
        std::size_t sum = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            next[b] = sum;
            end[b] = sum += count[b];
        }
        for (std::size_t b = 0; b < 256; ++b) {
            while (next[b] < end[b]) {
                T e = first[next[b]];
                for (std::size_t d = digit(e); d != b; d = digit(e))
                    std::swap(e, first[next[d]++]);
                first[next[b]++] = e;
            }
        }
        std::size_t largest = 0;
        for (std::size_t b = 1; b < 256; ++b)
            if (count[b] > count[largest])
                largest = b;
        for (std::size_t b = 0, start = 0; b < 256; start = end[b++])
            if (b != largest && count[b] > 1)
                radix_sort(first + start, first + end[b], key, small, refill, depth, level, small_below);
        last = first + end[largest];
        first += end[largest] - count[largest];
    }
}

} // namespace
} // namespace toklist
