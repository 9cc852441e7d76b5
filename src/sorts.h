// The sorts of the listing and the stores, one header for their users:
// radix_sort (radix_sort.h), an in-place most-significant-byte radix sort
// over any entries with a big-endian key word, which may be refilled with
// the key's next bytes; KeySort (key_sort.h), the sort of keys kept
// elsewhere built on it; lsd_sort (lsd_sort.h), a least-significant-byte
// sort through a second copy, and split_sort (split_sort.h), which sorts
// keys of random bytes by their leading bits. Here, the sorts of words in
// place that choose between them. Standard library only.

#pragma once

#include "key_ops.h"
#include "key_sort.h"
#include "lsd_sort.h"
#include "radix_sort.h"
#include "split_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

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

} // namespace
} // namespace toklist
