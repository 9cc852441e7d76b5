// A key as the token table's slots hold it. Standard library only, with
// the words of words.h and the arena's offsets (sizes.h).
//
// The table is open-addressing, probed linearly; a key's home slot is the
// top bits of its 64-bit hash. A narrow slot is one 64-bit word, one of
// three things:
//
//   free       all 64 bits zero
//
//   short key  63                                            0
//              | byte 7 | ...            | byte 1 | byte 0 |
//              the key's 1 to 8 bytes, its first byte lowest, padded
//              with zero bytes. Byte 0 is never zero: no token holds a
//              zero byte, so the word tells the key and its length.
//
//   long key   63        48 47                      8 7    0
//              |   tag    |     offset (40 bits)     |  0   |
//              a key of more bytes, kept in the arena at that offset;
//              the tag is 16 bits of its hash, the lowest always set, so
//              that a long key at offset 0 is never read as a free slot.
//              Bits 0 to 7 are zero, which no short key's are.
//
// A wide slot is two words: the first as above, the second zero but for
// a key of 9 to 16 bytes, which is then in both words as a short key's
// bytes are (`first` and `second` of words.h), so that it too is found
// with no look into the arena. Such a key is kept in the arena as well,
// for the listing and for the narrow form. In a wide slot, then, a key of
// up to eight bytes is a short first word with a zero second.

#pragma once

#include "sizes.h"

#include <cstdint>

namespace toklist {
namespace {

constexpr int slot_offset_shift = 8, slot_tag_shift = 48;
static_assert(slot_offset_shift + offset_bits <= slot_tag_shift,
              "an arena offset must fit between a slot's low byte and its tag");

inline bool is_short_slot(std::uint64_t s) { return (s & 0xff) != 0; }

// A wide slot's key of up to eight bytes: a short first word, no second.
inline bool is_short_pair(std::uint64_t first, std::uint64_t second) { return is_short_slot(first) && second == 0; }

// What the slot of a key in the arena keeps of its hash (never zero).
inline std::uint64_t slot_tag(std::uint64_t hash) { return (hash & 0xffff) | 1; }

inline std::uint64_t long_slot(std::uint64_t hash, std::uint64_t offset) {
    return (slot_tag(hash) << slot_tag_shift) | (offset << slot_offset_shift);
}

inline bool is_long_slot(std::uint64_t s) { return s != 0 && !is_short_slot(s); }

// Whether slot s names a key in the arena whose hash has the given tag.
inline bool is_long_slot(std::uint64_t s, std::uint64_t tag) { return !is_short_slot(s) && (s >> slot_tag_shift) == tag; }

inline std::uint64_t slot_offset(std::uint64_t s) { return (s >> slot_offset_shift) & offset_mask; }

} // namespace
} // namespace toklist
