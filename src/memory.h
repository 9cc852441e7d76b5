// Memory for the large arrays: owned by unique_ptr, from the C library's
// allocator; the table's marked for huge pages, and the pages of blocks
// filled in order asked for ahead, through the platform.
// Standard library and the platform seam only.

#pragma once

#include "fail.h"
#include "platform.h"
#include "tuning.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace toklist {
namespace {

// The table's slots are marked for transparent huge pages, where the
// system has them: one page fault and one TLB entry for 2 MiB instead of
// 512, for a table that is probed at random. Zeroed memory comes from
// calloc, which takes large blocks from the system already zero: no
// memset.
//
// Every other large block (the arena, the sorted store's pool, the
// sorts' arrays, the output) takes plain pages. Where the system gives
// freed memory back to its host, as the virtual machines of many clouds
// do, a huge page first touched costs several times its 512 plain pages,
// which the system can still take from memory it kept; only a run that
// comes right after one of its own gains from them. The trade is made for
// the run that comes on its own, and for the table, whose random probes
// gain the most (docs/measurements.md has the figures).

// 2 MiB, a huge page of x86-64 and of most 64-bit systems, and the one
// name of that size: the arena's full-size blocks and the store's pool
// blocks take it too, so that every large block the run fills in order
// is the same size.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// A block filled from its start on (the arena's, the sorted store's
// pool) has its pages asked for a step at a time, in one call each
// (platform::populate), as the writes reach them: a fault for each page
// first written cost more, most of all where the system's memory comes
// from a virtual machine's host. A step, not the whole block: the pages
// asked for and never written, up to a step of each such block, add to
// the peak; a step of 128 KiB ran as fast as one of 256 KiB, with less
// of that (docs/measurements.md).
using tuning::fill_step;

// Asks for the pages of the step of a block of `size` bytes at `block`
// that begins `from` bytes in; returns where the step ends.
inline std::size_t ask_step(char *block, std::size_t from, std::size_t size) {
    const std::size_t to = std::min(size, from + fill_step);
    platform::populate(block + from, to - from);
    return to;
}

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Array = std::unique_ptr<T[], Free>;

// Never returns empty: when memory runs out, the run ends there.
template <typename T> Array<T> allocate(std::size_t n, bool zeroed = false) {
    static_assert(std::is_trivial_v<T>);
    if (n > SIZE_MAX / sizeof(T))
        out_of_memory();
    void *p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
    if (p == nullptr)
        out_of_memory();
    return Array<T>(static_cast<T *>(p));
}

// Zeroed, and huge pages asked for the 2 MiB pages wholly inside it (only
// advice: without it, plain pages): for the table's slots. Their pages are
// asked for at once, in one call. A table is filled at random, by the
// rebuild that follows or by the keys it was sized for, so nearly every
// page of it is written soon after, and a fault for each, one at a time,
// cost more, most where the chain of growing tables is much of the run,
// as on small inputs. Only the first table, a few pages, may be written
// in part.
template <typename T> Array<T> allocate_probed(std::size_t n) {
    Array<T> a = allocate<T>(n, true);
    const auto at = reinterpret_cast<std::uintptr_t>(a.get());
    const std::uintptr_t from = (at + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t to = (at + n * sizeof(T)) & ~(huge_page - 1);
    if (to > from)
        platform::advise_huge_pages(reinterpret_cast<void *>(from), to - from);
    platform::populate(a.get(), n * sizeof(T));
    return a;
}

// Lets an array of `count` that has space for `capacity` hold one more
// (twice as many, from `least`): for the few records that list a
// structure's blocks.
template <typename T> void grow_to_hold(Array<T> &a, std::size_t count, std::size_t &capacity, std::size_t least) {
    static_assert(std::is_trivial_v<T>);
    if (count < capacity)
        return;
    const std::size_t more = capacity == 0 ? least : 2 * capacity;
    void *bigger = std::realloc(a.get(), more * sizeof(T));
    if (bigger == nullptr)
        out_of_memory();
    (void)a.release();
    a.reset(static_cast<T *>(bigger));
    capacity = more;
}

} // namespace
} // namespace toklist
