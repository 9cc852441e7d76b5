// The listing's merge: the short keys, sorted as big-endian words, and
// the long keys, sorted as entries of the arena, in one unsigned byte
// order. Standard library only, with the arena and the sorts.

#pragma once

#include "arena.h"
#include "bits.h"
#include "sorts.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace toklist {
namespace {

// A short key comes before a long one whose first eight bytes are not
// below it: equal, it is a prefix of the long one. The long keys' sort
// has left deeper words in the entries: the next long key's first word is
// taken from the key itself, once, and its bytes are asked for
// `lookahead` keys ahead.
template <std::size_t lookahead, typename Short, typename Long> class Merge {
  public:
    Merge(const Arena &arena, const KeyEntry *longs, std::size_t n, Short visit_short, Long visit_long)
        : arena_(arena), longs_(longs), n_(n), visit_short_(visit_short), visit_long_(visit_long) {
        next_long();
    }

    // Short keys from s to end, sorted, as big-endian words, after the
    // short keys given before. With repeats, a key may come twice, one
    // after the other, and is listed once.
    void shorts(const std::uint64_t *s, const std::uint64_t *end, bool repeats) {
        for (const std::uint64_t *first = s; s != end; ++s) {
            if (repeats && s != first && *s == s[-1])
                continue;
            while (l_ < n_ && lead_ < *s)
                visit_long_key();
            const std::uint64_t w = byteswap64(*s);
            visit_short_(w, static_cast<std::size_t>(71 - std::countl_zero(w)) / 8);
        }
    }

    // The long keys after the last short one.
    void finish() {
        while (l_ < n_)
            visit_long_key();
    }

  private:
    void next_long() {
        if (l_ < n_)
            key_ = arena_.at(longs_[l_].offset), lead_ = word_at(key_, 0);
    }

    void visit_long_key() {
        visit_long_(key_);
        if (++l_ + lookahead < n_)
            prefetch(arena_.address(longs_[l_ + lookahead].offset));
        next_long();
    }

    const Arena &arena_;
    const KeyEntry *longs_;
    std::size_t n_, l_ = 0;
    Short visit_short_;
    Long visit_long_;
    std::string_view key_;
    std::uint64_t lead_ = 0;
};

} // namespace
} // namespace toklist
