// The sort of keys by their leading bits where those are random: a few
// passes of a least-significant-digit sort over the first bits in which
// the keys differ, then an insertion sort. lsd_sort (lsd_sort.h) hands it
// keys of random bytes, and it hands lsd_sort the runs alike that it does
// not split; include lsd_sort.h, which defines that. Standard library
// only.

#pragma once

#include "key_ops.h"
#include "tuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace toklist {
namespace {

// split_sort() below: it splits on split_least_bits to split_extra_bits
// more bits than the count of keys has, in passes of at most
// split_digit_bits (so that a pass's counts stay in the first level
// cache), and at most split_count_bits_over more than the count has (so
// that a short run split again clears and sums counts about as many as
// its keys, not a whole pass's), at most split_digits passes; runs of at
// most insertion_most keys sorted by insertion, of under comparison_most
// by std::sort where they are all there is; about split_passes passes.
// Its counts are 32 bits: it sorts at most split_sort_most keys.
using tuning::split_least_bits, tuning::split_extra_bits, tuning::split_digit_bits, tuning::split_count_bits_over;
using tuning::split_digits, tuning::split_passes, tuning::split_word_passes, tuning::split_depth;
constexpr std::size_t split_sort_most = UINT32_MAX;
using tuning::insertion_most, tuning::comparison_most;

// What split_sort and lsd_sort note of their work, a policy of their
// template: NoTrace, the program's, notes nothing, and its code is not
// built at all; SplitTrace, the tests', notes split_sort's runs sorted by
// insertion, by std::sort and by lsd_sort, its splits, the runs alike in
// the bits split on that were split again, the keys that the insertion
// sorts after its splits found before a larger one, and the widest
// split's bits and passes; and of lsd_sort, how many of a key's bytes it
// counted. A SplitTrace given is never null.
struct NoTrace {
    static constexpr bool on = false;
};
struct SplitTrace {
    static constexpr bool on = true;
    std::size_t insertion = 0, comparison = 0, lsd = 0, splits = 0, long_runs = 0, out_of_order = 0;
    int widest = 0, passes = 0;
    int counted = 0; // the last time lsd_sort counted
};

// Whether the first split_sample keys at a (words, pairs or trios) differ
// in more than split_word_passes bytes, and the byte after the first in
// which they differ takes many values among them: random bytes do, where
// digits, hex or letters take far fewer, and the bits that split_sort
// splits on would take so few values that its runs alike in them would be
// split again and again. A sample, so that keys sorted by bytes after all
// cost no pass more.
using tuning::split_sample, tuning::split_dense_values;
template <typename T> bool dense_below_top(const T *a) {
    const T differ = differ_from_first(a, split_sample);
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

// Defined in lsd_sort.h: it and split_sort each hand keys to the other.
template <typename T, typename Trace = NoTrace>
T *lsd_sort(T *a, T *tmp, std::size_t n, bool may_split = true, Trace *trace = nullptr);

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
// The first split of n keys whose top differing bit is `top`: as many
// bits as the fewest passes split on with split_least_bits more than the
// count has, up to split_extra_bits more, each pass of at most
// split_digit_bits and split_count_bits_over more than the count has.
struct SplitPlan {
    int width, low, passes, digit_bits; // the bits split on are low to low + width - 1
};
inline SplitPlan split_plan(std::size_t n, int top) {
    const int count_bits = static_cast<int>(std::bit_width(n));
    const int most_bits = std::min(split_digit_bits, count_bits + split_count_bits_over);
    const int fewest = std::min((count_bits + split_least_bits + most_bits - 1) / most_bits, split_digits);
    const int width = std::min({count_bits + split_extra_bits, fewest * most_bits, top + 1});
    const int passes = (width + most_bits - 1) / most_bits;
    return {width, top + 1 - width, passes, (width + passes - 1) / passes};
}

template <typename T, typename Trace = NoTrace>
T *split_sort(T *a, T *tmp, std::size_t n, Trace *trace = nullptr, int depth = 0,
              std::optional<T> differ_found = std::nullopt);

// The n keys at a sorted through tmp by the plan.width bits that
// bits(key) gives, in plan.passes passes, least significant digit first;
// returns where they end, a or tmp. All the passes' counts in one pass
// over the keys, then each pass; the count's loop is built for each
// number of passes, with no loop over them inside it. Inline: as a call
// of its own, with its counts in its own frame, the sort of random pairs
// ran slower for the same instructions (docs/measurements.md).
template <typename T, typename Bits>
[[gnu::always_inline]] inline T *split_by_bits(T *a, T *tmp, std::size_t n, const Bits &bits, const SplitPlan &plan) {
    const int passes = plan.passes, digit_bits = plan.digit_bits;
    const std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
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
    return a;
}

// The runs of more than insertion_most of the n keys at a alike in the
// bits that bits(key) gives, split again from the bits below (`low` of
// them), through tmp. A run is found at its key past insertion_most,
// whose bits are those of the key insertion_most before; that key begins
// the run, since the one before it was looked at already. With no bits
// below (low 0) such keys are the same key.
template <typename T, typename Bits, typename Trace>
void split_long_runs(T *a, T *tmp, std::size_t n, int low, const Bits &bits, Trace *trace, int depth) {
    for (std::size_t i = insertion_most; low > 0 && i < n; ++i) {
        const std::uint64_t v = bits(a[i]);
        if (v != bits(a[i - insertion_most])) [[likely]]
            continue;
        const std::size_t from = i - insertion_most;
        std::size_t to = i + 1;
        while (to < n && bits(a[to]) == v)
            ++to;
        if constexpr (Trace::on)
            ++trace->long_runs;
        if (T *sorted = split_sort(a + from, tmp + from, to - from, trace, depth + 1); sorted != a + from)
            std::copy(sorted, sorted + (to - from), a + from);
        i = to + insertion_most - 1; // the next run begins at `to` or later
    }
}

template <typename T, typename Trace>
T *split_sort(T *a, T *tmp, std::size_t n, Trace *trace, int depth, std::optional<T> differ_found) {
    if (n <= insertion_most) {
        if constexpr (Trace::on)
            trace->insertion += n > 1;
        insertion_sort(a, n);
        return a;
    }
    if (n < comparison_most && depth == 0) {
        if constexpr (Trace::on)
            ++trace->comparison;
        std::sort(a, a + n);
        return a;
    }
    if (depth == split_depth) {
        if constexpr (Trace::on)
            ++trace->lsd;
        return lsd_sort(a, tmp, n, false);
    }
    const T differ = differ_found ? *differ_found : differ_from_first(a, n);
    if (differ == T{})
        return a; // all the same key
    const SplitPlan plan = split_plan(n, top_bit(differ));
    if constexpr (Trace::on) {
        ++trace->splits;
        trace->widest = std::max(trace->widest, plan.width), trace->passes = std::max(trace->passes, plan.passes);
    }
    const std::uint64_t mask = (std::uint64_t{1} << plan.width) - 1;
    auto bits = [&](const T &k) { return bits_from(k, plan.low) & mask; };
    if (split_by_bits(a, tmp, n, bits, plan) != a)
        std::swap(a, tmp);
    split_long_runs(a, tmp, n, plan.low, bits, trace, depth);
    if constexpr (Trace::on) {
        ++trace->insertion;
        for (std::size_t i = 1; i < n; ++i)
            trace->out_of_order += static_cast<std::size_t>(before(a[i], a[i - 1]));
    }
    insertion_sort(a, n);
    return a;
}

} // namespace
} // namespace toklist
