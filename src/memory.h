// Memory for the large arrays: owned by unique_ptr, from the C library's
// allocator, marked for huge pages through the platform. Standard library
// and the platform seam only.

#pragma once

#include "fail.h"
#include "platform.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace toklist {
namespace {

// Large blocks are marked for transparent huge pages, where the system
// has them: one page fault and one TLB entry for 2 MiB instead of 512.
// With 12 million distinct tokens, whose table is probed at random, that
// takes a fifth off the run. Zeroed memory comes from calloc, which takes
// large blocks from the system already zero: no memset (a tenth off the
// same run), and its pages cost nothing until they are touched, so a
// small input stays small.

constexpr std::size_t huge_page = std::size_t{2} << 20;

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Array = std::unique_ptr<T[], Free>;

// Asks for huge pages for the 2 MiB pages wholly inside [p, p + bytes);
// only advice: without it, plain pages.
inline void advise_huge(void *p, std::size_t bytes) {
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge_page - 1);
    if (to > from)
        platform::advise_huge_pages(reinterpret_cast<void *>(from), to - from);
}

// Never returns empty: when memory runs out, the run ends there.
template <typename T> Array<T> allocate(std::size_t n, bool zeroed = false) {
    static_assert(std::is_trivial_v<T>);
    if (n > (SIZE_MAX - huge_page) / sizeof(T)) // bytes rounded up to a huge page must not wrap
        out_of_memory();
    const std::size_t bytes = n * sizeof(T);
    std::size_t span = bytes;
    void *p = nullptr;
    if (zeroed) {
        p = std::calloc(n, sizeof(T));
    } else if (bytes >= huge_page / 2) {
        span = (bytes + huge_page - 1) / huge_page * huge_page;
        p = platform::allocate_large(span, huge_page);
    } else {
        p = std::malloc(bytes);
    }
    if (p == nullptr)
        out_of_memory();
    advise_huge(p, span);
    return Array<T>(static_cast<T *>(p));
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
