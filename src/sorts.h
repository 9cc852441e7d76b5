// The sorts of the listing: an in-place most-significant-byte radix sort
// (American flag sort) over any entries with a big-endian key word, which
// may be refilled with the key's next bytes; the sort of keys kept
// elsewhere built on it; and a least-significant-byte sort through a
// second copy. Standard library only, with the words of words.h and the
// prefetch of bits.h.

#pragma once

#include "bits.h"
#include "sizes.h"
#include "words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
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
                std::size_t level = 0, std::size_t small_below = 256) {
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

// split_sort() below: it splits on split_least_bits to split_extra_bits
// more bits than the count of keys has, in passes of at most
// split_digit_bits (so that a pass's counts stay in the first level
// cache), and at most split_count_bits_over more than the count has (so
// that a short run split again clears and sums counts about as many as
// its keys, not a whole pass's), at most split_digits passes; runs of at
// most insertion_most keys sorted by insertion, of under comparison_most
// by std::sort where they are all there is; about split_passes passes.
// Its counts are 32 bits: it sorts at most split_sort_most keys.
constexpr int split_least_bits = 6, split_extra_bits = 8, split_digit_bits = 11, split_count_bits_over = 3;
constexpr int split_digits = 3, split_passes = 8, split_word_passes = 4, split_depth = 4;
constexpr std::size_t split_sort_most = UINT32_MAX;
constexpr std::size_t insertion_most = 16, comparison_most = 64;

// What split_sort did, for the tests: its runs sorted by insertion, by
// std::sort and by lsd_sort, its splits, the runs alike in the bits split
// on that were split again, the keys that the insertion sorts after its
// splits found before a larger one, and the widest split's bits and
// passes; and of lsd_sort, how many of a key's bytes it counted.
struct SplitTrace {
    std::size_t insertion = 0, comparison = 0, lsd = 0, splits = 0, long_runs = 0, out_of_order = 0;
    int widest = 0, passes = 0;
    int counted = 0; // the last time lsd_sort counted
};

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

// Whether the first split_sample keys at a (words, pairs or trios) differ
// in more than split_word_passes bytes, and the byte after the first in
// which they differ takes many values among them: random bytes do, where
// digits, hex or letters take far fewer, and the bits that split_sort
// splits on would take so few values that its runs alike in them would be
// split again and again. A sample, so that keys sorted by bytes after all
// cost no pass more.
constexpr std::size_t split_sample = 256, split_dense_values = 96;
template <typename T> bool dense_below_top(const T *a) {
    T differ{};
    for (std::size_t i = 1; i < split_sample; ++i)
        differ = add_differ(differ, a[i], a[0]);
    if (bytes_set(differ) <= split_word_passes)
        return false; // the whole may differ in more: sorted by bytes all the same
    const int byte = top_bit(differ) / 8;
    std::array<std::uint64_t, 4> seen{};
    for (std::size_t i = 0; i < split_sample; ++i) {
        const std::size_t v = key_byte(a[i], byte - 1);
        seen[v >> 6] |= std::uint64_t{1} << (v & 63);
    }
    int values = 0;
    for (const std::uint64_t w : seen)
        values += std::popcount(w);
    return static_cast<std::size_t>(values) >= split_dense_values;
}

template <typename T>
T *split_sort(T *a, T *tmp, std::size_t n, SplitTrace *trace = nullptr, int depth = 0,
              std::optional<T> differ = std::nullopt);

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
template <typename T>
T *lsd_sort(T *a, T *tmp, std::size_t n, bool may_split = true, SplitTrace *trace = nullptr) {
    constexpr int bytes = sizeof(T);
    if (n < 2)
        return a;
    std::array<int, bytes> varying; // the bytes counted, count[j] that of varying[j]
    int nv = 0;
    std::array<std::array<std::size_t, 256>, bytes> count;
    if constexpr (bytes > 8) {
        T differ{};
        for (std::size_t i = 1; i < n; ++i)
            differ = add_differ(differ, a[i], a[0]);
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
        std::uint64_t differ = 0;
        for (std::size_t i = 1; i < n; ++i)
            differ = add_differ(differ, a[i], a[0]);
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
    if (trace != nullptr)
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

// Sorts n pairs, or words, through tmp by the first bits in which any of
// them differ, as many as make far more runs than keys, in two or three
// passes, least significant digit first: each pass a read and a write in
// order, over counts that stay in the first level cache, where one pass
// over as many counts as runs would clear and sum many counts a key. So
// where the bits are random nearly every key is alone in its run, or with
// repeats of itself. A run alike in those bits of more than
// insertion_most keys, found in one pass, is sorted the same way by the
// bits after them, up to split_depth deep (where the bits split on were
// hardly random: a bucket over a few values of a byte, or decimal digits,
// whose top four bits never vary), then by lsd_sort; such runs of under
// comparison_most keys too, which std::sort would sort at a comparison, a
// toss of a coin, for each of several levels. One insertion sort over all
// the keys then sorts the short runs, since no key moves past the run
// before its own, all of whose keys are smaller: most keys are found in
// place at one comparison. For keys random past what they share, a few
// passes where lsd_sort makes one for every byte in which any two differ.
// Returns where the keys are, sorted. A caller that has found the bits in
// which the keys differ from the first (lsd_sort) hands them over, for a
// pass less.
template <typename T>
T *split_sort(T *a, T *tmp, std::size_t n, SplitTrace *trace, int depth, std::optional<T> differ_from_first) {
    if (n <= insertion_most) {
        if (trace != nullptr && n > 1)
            ++trace->insertion;
        insertion_sort(a, n);
        return a;
    }
    if (n < comparison_most && depth == 0) {
        if (trace != nullptr)
            ++trace->comparison;
        std::sort(a, a + n);
        return a;
    }
    if (depth == split_depth) {
        if (trace != nullptr)
            ++trace->lsd;
        return lsd_sort(a, tmp, n, false);
    }
    T differ{};
    if (differ_from_first)
        differ = *differ_from_first;
    else
        for (std::size_t i = 1; i < n; ++i)
            differ = add_differ(differ, a[i], a[0]);
    if (differ == T{})
        return a; // all the same key
    const int top = top_bit(differ);
    // As many bits as the fewest passes split on with split_least_bits
    // more than the count has, up to split_extra_bits more.
    const int count_bits = static_cast<int>(std::bit_width(n));
    const int most_bits = std::min(split_digit_bits, count_bits + split_count_bits_over);
    const int fewest = std::min((count_bits + split_least_bits + most_bits - 1) / most_bits, split_digits);
    const int width = std::min({count_bits + split_extra_bits, fewest * most_bits, top + 1});
    const int low = top + 1 - width;
    const int passes = (width + most_bits - 1) / most_bits;
    const int digit_bits = (width + passes - 1) / passes;
    if (trace != nullptr) {
        ++trace->splits;
        trace->widest = std::max(trace->widest, width), trace->passes = std::max(trace->passes, passes);
    }
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1, digit_mask = (std::uint64_t{1} << digit_bits) - 1;
    auto bits = [&](const T &k) { return bits_from(k, low) & mask; };
    // All the passes' counts in one pass over the keys, then each pass.
    // The count's loop is built for each number of passes, with no loop
    // over them inside it.
    std::array<std::array<std::uint32_t, std::size_t{1} << split_digit_bits>, split_digits> count;
    for (int p = 0; p < passes; ++p)
        std::fill(count[p].begin(), count[p].begin() + digit_mask + 1, 0);
    auto count_in = [&]<int Passes>() {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = bits(a[i]);
            for (int p = 0; p < Passes; ++p)
                ++count[p][(b >> (p * digit_bits)) & digit_mask];
        }
    };
    static_assert(split_digits == 3);
    if (passes == 1)
        count_in.template operator()<1>();
    else if (passes == 2)
        count_in.template operator()<2>();
    else
        count_in.template operator()<3>();
    for (int p = 0; p < passes; ++p) {
        std::uint32_t *const at = count[p].data();
        for (std::uint32_t r = 0, sum = 0; r <= digit_mask; ++r)
            sum += std::exchange(at[r], sum);
        const int shift = p * digit_bits;
        for (std::size_t i = 0; i < n; ++i)
            tmp[at[(bits(a[i]) >> shift) & digit_mask]++] = a[i];
        std::swap(a, tmp);
    }
    // A run of more than insertion_most keys alike in the bits split on
    // is found at its key past insertion_most, whose bits are those of the
    // key insertion_most before; that key begins the run, since the one
    // before it was looked at already. With no bits below those split on
    // (low 0) such keys are the same key.
    for (std::size_t i = insertion_most; low > 0 && i < n; ++i) {
        const std::uint64_t v = bits(a[i]);
        if (v != bits(a[i - insertion_most])) [[likely]]
            continue;
        const std::size_t from = i - insertion_most;
        std::size_t to = i + 1;
        while (to < n && bits(a[to]) == v)
            ++to;
        if (trace != nullptr)
            ++trace->long_runs;
        if (T *sorted = split_sort(a + from, tmp + from, to - from, trace, depth + 1); sorted != a + from)
            std::copy(sorted, sorted + (to - from), a + from);
        i = to + insertion_most - 1; // the next run begins at `to` or later
    }
    if (trace != nullptr) {
        ++trace->insertion;
        for (std::size_t i = 1; i < n; ++i)
            trace->out_of_order += static_cast<std::size_t>(before(a[i], a[i - 1]));
    }
    insertion_sort(a, n);
    return a;
}

// Sorts n keys in place: by lsd_sort through tmp if they fit in its
// `spare` places, else with std::sort.
template <typename T> void sort_in_spare(T *a, std::size_t n, T *tmp, std::size_t spare) {
    if (n > spare)
        std::sort(a, a + n);
    else if (lsd_sort(a, tmp, n) != a)
        std::copy(tmp, tmp + n, a);
}

// Sorts n words in place, with `spare` places for more at tmp: by
// lsd_sort if they fit there, else first by the in-place sort above, a
// byte at a time from the most significant, until the words alike in
// their first bytes fit. So a table of short keys over half full, whose
// free slots are the spare places, needs no second copy of its keys,
// which would raise the peak memory by a third, and the sort is no
// slower for it.
inline void sort_words(std::uint64_t *a, std::size_t n, std::uint64_t *tmp, std::size_t spare) {
    // With under 256 spare places (never the table's), std::sort.
    auto fits = [&](std::uint64_t *f, std::uint64_t *l, std::size_t) {
        sort_in_spare(f, static_cast<std::size_t>(l - f), tmp, spare);
    };
    radix_sort(
        a, a + n, [](std::uint64_t v) { return v; }, fits,
        [](std::uint64_t *, std::uint64_t *, std::size_t) { return false; }, 0, 0, std::max<std::size_t>(spare, 255) + 1);
}

// An entry of the sort of keys kept elsewhere: one word of its key (from
// word_at) and where the key is.
struct KeyEntry {
    std::uint64_t word, offset;
};
constexpr std::size_t words_per_entry = sizeof(KeyEntry) / sizeof(std::uint64_t);
static_assert(sizeof(KeyEntry) == words_per_entry * sizeof(std::uint64_t) &&
              alignof(KeyEntry) <= alignof(std::uint64_t));

// Makes and sorts the entries of keys kept elsewhere, found through
// keys.at(offset) (a string_view with readable bytes after it) and
// keys.address(offset) (where to prefetch), eight bytes of each at a
// time, never by a comparison of their bytes: many by radix, a few with
// std::sort, then each run of them alike by their next words.
template <typename Keys> class KeySort {
  public:
    explicit KeySort(const Keys &keys) : keys_(keys) {}

    // Counts of keys by their first two bytes, for make_sorted().
    static constexpr std::size_t two_byte_runs = std::size_t{1} << 16;

    // What make_sorted() did: the entries made, and the leading bytes of
    // their first words that all of them share, which the count passed
    // over (or, where they share seven or eight, the entries were made in
    // order, not placed, and sorted from the first byte they do not).
    struct Made {
        std::size_t count;
        int shared;
    };

    // Makes the entries of the keys that each(f) hands to f(offset, key)
    // at `to` (room for all of them) and sorts them. Given room for
    // two_byte_runs counts (`runs`, for at most UINT32_MAX keys), the keys
    // are first counted by the two bytes after those they all share, and
    // each entry is then made where the keys of its two bytes begin: the
    // sort's first levels for a pass or two over the keys, where in place,
    // over the entries, each move of an entry waits on the load of the one
    // it displaces. Each run alike in those bytes is then sorted from the
    // next. Keys that share their first two bytes (tokens of one prefix)
    // are counted again past what they share, once.
    //
    // Out of line: inlined into the run, whose listing it is, it changed
    // how the compiler built the run's own loop, to more instructions a
    // token.
    template <typename Each> [[gnu::noinline]] Made make_sorted(KeyEntry *to, Each &&each, std::uint32_t *runs) const {
        std::size_t n = 0;
        auto in_order = [&](int shared) {
            n = 0;
            each([&](std::uint64_t offset, std::string_view key) { to[n++] = {word_at(key, 0), offset}; });
            sort_from(to, to + n, shared);
            return Made{n, shared};
        };
        if (runs == nullptr)
            return in_order(0);
        int skip = 0; // bits
        auto count = [&] {
            std::fill(runs, runs + two_byte_runs, 0);
            std::uint64_t differ = 0, first = 0;
            n = 0;
            each([&](std::uint64_t, std::string_view key) {
                const std::uint64_t w = word_at(key, 0);
                if (n++ == 0)
                    first = w;
                differ |= w ^ first;
                ++runs[(w << skip) >> 48];
            });
            return differ;
        };
        if (const std::uint64_t differ = count(); differ >> 48 == 0) {
            const int shared = differ == 0 ? 8 : std::countl_zero(differ) / 8;
            if (shared > 6)
                return in_order(shared);
            skip = 8 * shared;
            count();
        }
        for (std::uint32_t r = 0, sum = 0; r < two_byte_runs; ++r)
            sum += std::exchange(runs[r], sum);
        each([&](std::uint64_t offset, std::string_view key) {
            const std::uint64_t w = word_at(key, 0);
            to[runs[(w << skip) >> 48]++] = {w, offset};
        });
        for (std::size_t r = 0, from = 0; r < two_byte_runs; from = runs[r++]) // each run ends where the next begins
            if (runs[r] - from > 1)
                sort_from(to + from, to + runs[r], skip / 8 + 2);
        return {n, skip / 8};
    }

  private:
    // Entries alike in their first `depth` bytes.
    void sort_from(KeyEntry *first, KeyEntry *last, int depth) const {
        radix_sort(
            first, last, [](const KeyEntry &e) { return e.word; },
            [this](KeyEntry *f, KeyEntry *l, std::size_t level) { few(f, l, level); },
            [this](KeyEntry *f, KeyEntry *l, std::size_t level) { return refill(f, l, level); }, depth);
    }

    // Loads each entry's word of the given level; false, with nothing
    // changed, if the words of the level before hold no key byte (the
    // keys have ended: all alike, they would be the same key).
    bool refill(KeyEntry *first, KeyEntry *last, std::size_t level) const {
        constexpr std::size_t ahead = 16;
        if (first->word == 0)
            return false;
        for (KeyEntry *e = first; e != last; ++e) {
            if (e + ahead < last)
                ask(e[ahead].offset, level);
            e->word = word_at(keys_.at(e->offset), level);
        }
        return true;
    }

    // Asks for the line that a key's record begins in (its length, for the
    // arena) and the one that its word of `level` ends in, which the
    // record's first bytes put a few bytes further on than in the key.
    [[gnu::always_inline]] void ask(std::uint64_t offset, std::size_t level) const {
        const char *k = keys_.address(offset);
        prefetch(k);
        prefetch(k + 8 * level + 9);
    }

    // Each call goes a level deeper, a word of the key, on the stack: at
    // most 125 deep, for keys of at most chunk_max (999) bytes, and a
    // longer chunk must not make that deep. The words of the next level
    // are asked for before the sort of this one, which gives them the
    // time to come: the runs alike are mostly of a few keys, too short to
    // be asked for ahead within the run.
    void few(KeyEntry *first, KeyEntry *last, std::size_t level) const {
        static_assert(chunk_max / 8 + 1 <= 128, "few() recurses once a word of the longest key");
        for (;;) {
            std::sort(first, last, [](const KeyEntry &a, const KeyEntry &b) { return a.word < b.word; });
            for (const KeyEntry *e = first + 1; e != last; ++e)
                if (e->word == e[-1].word)
                    ask(e[-1].offset, level + 1), ask(e->offset, level + 1);
            KeyEntry *tie = nullptr, *tie_end = nullptr; // the last run alike, looped on
            for (KeyEntry *run = first; run != last;) {
                KeyEntry *end = run + 1;
                while (end != last && end->word == run->word)
                    ++end;
                if (end - run > 1) {
                    if (tie != nullptr && refill(tie, tie_end, level + 1))
                        few(tie, tie_end, level + 1);
                    tie = run, tie_end = end;
                }
                run = end;
            }
            if (tie == nullptr || !refill(tie, tie_end, level + 1))
                return;
            first = tie, last = tie_end, ++level;
        }
    }

    const Keys &keys_;
};

} // namespace
} // namespace toklist
