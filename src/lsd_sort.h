// The least-significant-byte sort of keys of one, two or three words,
// through a second copy, over the bytes in which they differ; keys of
// random bytes go to split_sort instead. Standard library only.

#pragma once

#include "key_ops.h"
#include "split_sort.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace toklist {
namespace {

// Counts bytes low to low + width - 1 of the n words at a, byte low + j
// in count[j]: a loop for each width, its bytes unrolled, as a loop over
// all eight was.
template <int Width, typename Counts>
void count_bytes_of_width(const std::uint64_t *a, std::size_t n, int low, Counts &count) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t w = a[i] >> (8 * low);
        for (int j = 0; j < Width; ++j)
            ++count[j][key_byte(w, j)];
    }
}
template <typename Counts> void count_bytes(const std::uint64_t *a, std::size_t n, int low, int width, Counts &count) {
    switch (width) {
    case 1: count_bytes_of_width<1>(a, n, low, count); break;
    case 2: count_bytes_of_width<2>(a, n, low, count); break;
    case 3: count_bytes_of_width<3>(a, n, low, count); break;
    case 4: count_bytes_of_width<4>(a, n, low, count); break;
    case 5: count_bytes_of_width<5>(a, n, low, count); break;
    case 6: count_bytes_of_width<6>(a, n, low, count); break;
    case 7: count_bytes_of_width<7>(a, n, low, count); break;
    default: count_bytes_of_width<8>(a, n, low, count); break;
    }
}

// Sorts n keys (words, pairs or trios) least significant byte
// first, through tmp (space for n more): a pass for each byte in which the
// keys differ, each a read and a write in order, where the in-place sort
// above jumps about: for keys of up to eight bytes, far faster. The
// sorted keys end in a, or in tmp: the one returned.
//
// Of pairs and trios, only the bytes in which some key differs from the
// first are counted, which one pass finds: the pairs that the sorted store
// keeps of tokens with a long prefix in common differ in a few of their 16
// bytes.
// Words are counted from the lowest byte in which two of them differ to
// the highest, all of those bytes in one pass with no list of them to
// loop over: a short key's word ends in zero bytes (keys of four bytes
// have four), and a bucket's keys share their first byte or two, so those
// are not counted; a loop over a list of the bytes that differ cost
// distinct short keys more than it saved.
//
// Pairs that differ in more bytes than split_sort() costs passes, as
// random tokens of 10 to 16 bytes do, go to it instead, unless they come
// from it (`may_split`); so do keys of any kind that differ in more than
// split_word_passes bytes of random values (dense_below_top), as random
// tokens of 5 to 8 bytes do, and of 9 (a bucket's keys share their first
// byte or two, and differ in the other seven or eight: docs/
// measurements.md). Keys of digits, hex or letters are sorted here unless
// they differ in more bytes than split_sort costs passes: it would split
// their runs alike again and again.
template <typename T, typename Trace>
T *lsd_sort(T *a, T *tmp, std::size_t n, bool may_split, Trace *trace) {
    constexpr int bytes = sizeof(T);
    if (n < 2)
        return a;
    std::array<int, bytes> varying; // the bytes counted, count[j] that of varying[j]
    int nv = 0;
    std::array<std::array<std::size_t, 256>, bytes> count;
    if constexpr (bytes > 8) {
        const T differ = differ_from_first(a, n);
        for (int d = 0; d < bytes; ++d)
            if (key_byte(differ, d) != 0)
                varying[nv++] = d;
        if (may_split && n <= split_sort_most &&
            (nv > split_passes || (nv > split_word_passes && n >= split_sample && dense_below_top(a))))
            return split_sort(a, tmp, n, trace, 0, std::optional<T>(differ));
        for (int j = 0; j < nv; ++j)
            count[j].fill(0);
        for (std::size_t i = 0; i < n; ++i)
            for (int j = 0; j < nv; ++j)
                ++count[j][key_byte(a[i], varying[j])];
    } else {
        const std::uint64_t differ = differ_from_first(a, n);
        if (differ == 0)
            return a;
        if (may_split && n >= split_sample && bytes_set(differ) > split_word_passes && dense_below_top(a))
            return split_sort(a, tmp, n, trace, 0, std::optional<T>(differ));
        const int low = std::countr_zero(differ) / 8;
        nv = top_bit(differ) / 8 - low + 1;
        for (int j = 0; j < nv; ++j)
            count[j].fill(0), varying[j] = low + j;
        count_bytes(a, n, low, nv, count);
    }
    if constexpr (Trace::on)
        trace->counted = nv;
    for (int j = 0; j < nv; ++j) {
        std::array<std::size_t, 256> &c = count[j];
        const int d = varying[j];
        if (c[key_byte(a[0], d)] == n)
            continue; // all alike in this byte
        std::size_t sum = 0;
        for (std::size_t &b : c)
            sum += std::exchange(b, sum);
        for (std::size_t i = 0; i < n; ++i)
            tmp[c[key_byte(a[i], d)]++] = a[i];
        std::swap(a, tmp);
    }
    return a;
}

} // namespace
} // namespace toklist
