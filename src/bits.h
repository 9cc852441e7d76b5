// The compiler's builtins that the core uses, each behind a small wrapper
// with a standard fallback: a compiler without them builds the same
// program, a little slower.

#pragma once

#include "config.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

constexpr std::uint64_t byteswap64(std::uint64_t v) {
#if defined(__cpp_lib_byteswap)
    return std::byteswap(v);
#elif defined(TOKLIST_GNU_BUILTINS)
    return __builtin_bswap64(v);
#else
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8)
        r = (r << 8) | (v & 0xff);
    return r;
#endif
}

// Asks for the cache line of p ahead of its use: for reading, or for
// writing. Only a hint: without the builtin, nothing.
inline void prefetch(const void *p) {
#ifdef TOKLIST_GNU_BUILTINS
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The bytes of a cache line: 64 on the machines toklist is built for;
// where it is otherwise, only the prefetches of a long key's later lines
// are off.
constexpr std::size_t cache_line = 64;

// Asks for every line of [p, end) after the first.
inline void prefetch_after_first_line(const char *p, const char *end) {
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end);
    for (std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) & ~(cache_line - 1)) + cache_line; a < last;
         a += cache_line)
        prefetch(reinterpret_cast<const void *>(a));
}

inline void prefetch_for_write(const void *p) {
#ifdef TOKLIST_GNU_BUILTINS
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

} // namespace
} // namespace toklist
