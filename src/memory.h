// Memory for the large arrays: owned by unique_ptr, from the C library's
// allocator; the table's marked for huge pages through the platform.
// Standard library and the platform seam only.

#pragma once

#include "fail.h"
#include "platform.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace toklist {
namespace {

// The table's slots are marked for transparent huge pages, where the
// system has them: one page fault and one TLB entry for 2 MiB instead of
// 512. With 12 million distinct tokens, whose table is probed at random,
// that takes a fifth off the run. Zeroed memory comes from calloc, which
// takes large blocks from the system already zero: no memset (a tenth
// off the same run), and its pages cost nothing until they are touched,
// so a small input stays small.
//
// Every other large block (the arena, the sorted store's pool, the
// sorts' arrays, the output) takes plain pages. Where the system gives
// freed memory back to its host, as the virtual machines of many clouds
// do, a huge page first touched costs several times its 512 plain pages,
// which the system can still take from memory it kept: on such a
// machine, 128 MiB touched right after `tr | sort -u` took 0.23 to 0.27 s
// in huge pages and 0.06 to 0.09 s in plain ones, and after three idle
// seconds 0.16 to 0.25 s against 0.07 to 0.08 s. There, right after
// `tr | sort -u`, with only the table in huge pages 12 million distinct
// tokens took 0.90 of the time with every large block in them and binary
// data 0.83 (medians of 9 runs), and in a later, busier hour 0.47 and
// 0.35 (7 runs). Only a run that comes right after one of its own, whose
// freed huge pages the system has not yet given back, gains from them
// (binary data 0.22 s against 0.31, 7 runs): the trade is made for the
// run that comes on its own.

constexpr std::size_t huge_page = std::size_t{2} << 20;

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
// advice: without it, plain pages): for the table's slots.
template <typename T> Array<T> allocate_probed(std::size_t n) {
    Array<T> a = allocate<T>(n, true);
    const auto at = reinterpret_cast<std::uintptr_t>(a.get());
    const std::uintptr_t from = (at + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t to = (at + n * sizeof(T)) & ~(huge_page - 1);
    if (to > from)
        platform::advise_huge_pages(reinterpret_cast<void *>(from), to - from);
    return a;
}

// Makes room for one more in an array of `count` that has room for
// `room` (twice as much, from `least`): for the few records that list a
// structure's blocks.
template <typename T> void make_room(Array<T> &a, std::size_t count, std::size_t &room, std::size_t least) {
    static_assert(std::is_trivial_v<T>);
    if (count < room)
        return;
    const std::size_t more = room == 0 ? least : 2 * room;
    void *bigger = std::realloc(a.get(), more * sizeof(T));
    if (bigger == nullptr)
        out_of_memory();
    (void)a.release();
    a.reset(static_cast<T *>(bigger));
    room = more;
}

} // namespace
} // namespace toklist
