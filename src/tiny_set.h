// The keys of one to three bytes, as one bit each of a bitmap indexed by
// the key itself. Standard library only, with the memory of memory.h.
//
// There are fewer than 2^24 such keys, and no token holds a zero byte: a
// key's bytes read as a big-endian number, padded with zero bytes to
// three, are its index, and the order of the indices is the keys' byte
// order ("a" is 0x610000, below "a!", 0x612100). The bitmap is 2 MiB,
// in the last level of the cache, where millions of such keys in the
// token table took a table many times larger than that cache; it is made
// only once the table holds many of them (see the table's
// maybe_open_tiny()).

#pragma once

#include "bits.h"
#include "memory.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

class TinySet {
  public:
    // Keys of up to this many bytes.
    static constexpr std::size_t most_bytes = 3;

    static constexpr bool is_tiny(std::uint64_t first) { return first < (std::uint64_t{1} << 24); }

    bool is_open() const { return bits_ != nullptr; }

    void open() { bits_ = allocate<std::uint64_t>(words, true); }

    // A key as a short slot word (its first byte lowest), of at most
    // three bytes.
    void add(std::uint64_t first) { *word_of(bits_.get(), first) |= bit_of(first); }

    // The bits, for the echo's lookups, which test them with the two
    // below; null if not open.
    const std::uint64_t *bits() const { return bits_.get(); }

    template <typename Word> static Word *word_of(Word *bits, std::uint64_t first) { return bits + (index(first) >> 6); }

    static bool holds(const std::uint64_t *bits, std::uint64_t first) {
        return (*word_of(bits, first) & bit_of(first)) != 0;
    }

    // The keys in byte order, as big-endian words (as the listing's short
    // keys are): more(), peek() and pop(). Empty on a set never opened.
    class Cursor {
      public:
        explicit Cursor(const TinySet *set) : bits_(set != nullptr ? set->bits_.get() : nullptr) {
            if (bits_ == nullptr)
                at_ = words;
            else if ((rest_ = bits_[0]) == 0)
                next_word();
        }
        bool more() const { return at_ < words; }
        std::uint64_t peek() const { return std::uint64_t{at_ * 64 + std::countr_zero(rest_)} << 40; }
        void pop() {
            rest_ &= rest_ - 1;
            if (rest_ == 0)
                next_word();
        }

      private:
        void next_word() {
            while (++at_ < words && (rest_ = bits_[at_]) == 0) {
            }
        }

        const std::uint64_t *bits_;
        std::uint32_t at_ = 0; // the word of the bitmap the next key is in
        std::uint64_t rest_ = 0; // of its bits, those not yet taken
    };

  private:
    static constexpr std::uint32_t words = (std::uint32_t{1} << 24) / 64;

    static std::uint32_t index(std::uint64_t first) { return static_cast<std::uint32_t>(byteswap64(first) >> 40); }
    static std::uint64_t bit_of(std::uint64_t first) { return std::uint64_t{1} << (index(first) & 63); }

    Array<std::uint64_t> bits_;
};

} // namespace
} // namespace toklist
