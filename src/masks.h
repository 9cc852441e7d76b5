// The bytes that matter to the splitter (space, newline, zero byte), found
// 64 at a time as bit masks: with SSE2 where the machine has it, else
// eight bytes at a time in a word (TOKLIST_PORTABLE builds that path on
// any machine; config.h chooses). Standard library and the compiler's
// SSE2 intrinsics only.

#pragma once

#include "config.h"
#include "words.h"

#include <cstdint>

#ifdef TOKLIST_SSE2
#include <emmintrin.h>
#endif

namespace toklist {
namespace {

// Which of 64 bytes are spaces, newlines and zero bytes.
struct Masks {
    std::uint64_t space, newline, zero;
};

#ifdef TOKLIST_SSE2
inline Masks masks(const char *p) {
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    Masks m = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        auto bits = [i](__m128i hit) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * i);
        };
        m.space |= bits(_mm_cmpeq_epi8(v, space));
        m.newline |= bits(_mm_cmpeq_epi8(v, newline));
        m.zero |= bits(_mm_cmpeq_epi8(v, zero));
    }
    return m;
}
#else
// Portable: eight bytes at a time in a word.
inline std::uint64_t zero_bytes(std::uint64_t x) { // 0x80 in each byte of x that is zero
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    return ~(((x & low7) + low7) | x) & ~low7;
}

// Gathers the top bit of each byte into the low eight bits.
inline std::uint64_t gather(std::uint64_t hit) { return ((hit >> 7) * 0x0102040810204080) >> 56; }

inline Masks masks(const char *p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    Masks m = {0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t x = load_le(p + 8 * i);
        m.space |= gather(zero_bytes(x ^ (ones * ' '))) << (8 * i);
        m.newline |= gather(zero_bytes(x ^ (ones * '\n'))) << (8 * i);
        m.zero |= gather(zero_bytes(x)) << (8 * i);
    }
    return m;
}
#endif

} // namespace
} // namespace toklist
