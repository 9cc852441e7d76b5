// The sorts of the listing: an in-place most-significant-byte radix sort
// (American flag sort) over any entries with a big-endian key word, and a
// least-significant-byte sort of plain words through a second copy.
// Standard library only.

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace toklist {
namespace {

// Sorts [first, last), whose keys agree in their first `depth` bytes, by
// byte `depth` of key(e) (a big-endian word) into 256 buckets in place
// (American flag sort), each bucket by the next byte, and small buckets,
// and what is left once all eight bytes agree, with `less`. Against one
// std::sort it takes a third off: 0.9 s against 1.4 s for 12 million keys,
// 4 ms against 6 ms for 71 thousand.
template <typename T, typename Key, typename Less>
void radix_sort(T *first, T *last, int depth, const Key &key, const Less &less) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < 256 || depth == 8) {
        std::sort(first, last, less);
        return;
    }
    const int shift = 56 - 8 * depth;
    auto digit = [&](const T &e) { return static_cast<std::size_t>(key(e) >> shift) & 0xff; };
    std::array<std::size_t, 256> count{}, next, end;
    for (const T *e = first; e != last; ++e)
        ++count[digit(*e)];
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
    for (std::size_t b = 0, start = 0; b < 256; start = end[b++])
        if (count[b] > 1)
            radix_sort(first + start, first + end[b], depth + 1, key, less);
}

// Sorts n words least significant byte first, through tmp (room for n
// more): a pass for each byte in which the words differ, each a read and
// a write in order, where the in-place sort above jumps about. On 12.4
// million keys of up to eight bytes it sorts in a quarter of the time.
// The sorted words end in a, or in tmp: the one returned.
inline std::uint64_t *lsd_sort(std::uint64_t *a, std::uint64_t *tmp, std::size_t n) {
    std::array<std::array<std::size_t, 256>, 8> count{};
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d)
            ++count[d][(a[i] >> (8 * d)) & 0xff];
    for (int d = 0; d < 8; ++d) {
        std::array<std::size_t, 256> &c = count[d];
        if (n == 0 || c[(a[0] >> (8 * d)) & 0xff] == n)
            continue; // all alike in this byte
        std::size_t sum = 0;
        for (std::size_t &b : c)
            sum += std::exchange(b, sum);
        for (std::size_t i = 0; i < n; ++i)
            tmp[c[(a[i] >> (8 * d)) & 0xff]++] = a[i];
        std::swap(a, tmp);
    }
    return a;
}

} // namespace
} // namespace toklist
