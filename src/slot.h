// A key as the token table's slots hold it (see table.h for the layout):
// its first words, and the slot of a key kept in the arena. Standard
// library only, with the word loads of hash.h and the arena's offsets.

#pragma once

#include "arena.h"
#include "bits.h"
#include "hash.h"
#include "sorts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace toklist {
namespace {

// The first and second words of a key of up to 16 bytes, padded with
// zero bytes (the second zero for a key of up to eight); of a longer key,
// its first 16 bytes.
inline std::uint64_t first_word(std::string_view key) {
    return load_le(key.data()) & word_masks[std::min<std::size_t>(key.size(), 16)].first;
}
inline std::uint64_t second_word(std::string_view key) {
    return load_le(key.data() + 8) & word_masks[std::min<std::size_t>(key.size(), 16)].second;
}

// A key of 9 to 16 bytes as the sorted store keeps it.
inline KeyPair pair_of(std::string_view key) { return {byteswap64(first_word(key)), byteswap64(second_word(key))}; }

constexpr int slot_offset_shift = 8, slot_tag_shift = 48;

// What the slot of a key in the arena keeps of its hash. Zero marks a
// free slot, and the first key in the arena has offset 0: were its hash's
// 16 low bits zero too, its slot would read as free, and the key would be
// added anew at every sight and listed as often.
inline std::uint64_t slot_tag(std::uint64_t hash) { return (hash & 0xffff) | 1; }

inline std::uint64_t long_slot(std::uint64_t hash, std::uint64_t offset) {
    return (slot_tag(hash) << slot_tag_shift) | (offset << slot_offset_shift);
}

// Whether slot s names a key in the arena whose hash has the given tag,
// and where that key is.
inline bool is_long_slot(std::uint64_t s, std::uint64_t tag) { return (s & 0xff) == 0 && (s >> slot_tag_shift) == tag; }
inline std::uint64_t slot_offset(std::uint64_t s) { return (s >> slot_offset_shift) & Arena::offset_mask; }

// Equal bytes, n of them; both sides must have slack bytes after them.
inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n <= 16)
        return load_le(a) == load_le(b) && load_le(a + n - 8) == load_le(b + n - 8);
    return std::memcmp(a, b, n) == 0;
}

} // namespace
} // namespace toklist
