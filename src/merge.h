// The listing's merge: the short keys, sorted as big-endian words, the
// keys of 9 to 16 bytes of the sorted store, as pairs of them, and the
// long keys, sorted as entries of the arena, in one unsigned byte order.
// Standard library only, with the arena and the sorts.

#pragma once

#include "arena.h"
#include "bits.h"
#include "memory.h"
#include "sorts.h"
#include "store.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace toklist {
namespace {

// The pairs of a sorted store (none without one), bucket by bucket, each
// bucket sorted when it is reached; a key held twice comes once.
template <typename Store> class PairCursor {
  public:
    explicit PairCursor(Store *store) : store_(store) { reach(); }
    bool more() const { return p_ != end_; }
    const KeyPair &peek() const { return *p_; }
    void pop() {
        const KeyPair k = *p_;
        while (++p_ != end_ && *p_ == k) {
        }
        reach();
    }

  private:
    void reach() {
        while (p_ == end_ && store_ != nullptr && b_ < Store::buckets)
            std::tie(p_, end_) = store_->sorted_bucket(b_++);
    }

    Store *store_;
    std::size_t b_ = 0;
    const KeyPair *p_ = nullptr, *end_ = nullptr;
};

// A short key comes before a long one whose first eight bytes are not
// below it: equal, it is a prefix of the long one; so with a pair and its
// first word, and a pair before a long key whose first 16 bytes are not
// below it. The long keys' sort has left deeper words in the entries: the
// next long key's first word is taken from the key itself, once, and its
// bytes are asked for `lookahead` keys ahead.
template <std::size_t lookahead, typename Pairs, typename Short, typename Long> class Merge {
  public:
    Merge(const Arena &arena, const KeyEntry *longs, std::size_t n, Pairs pairs, Short visit_short, Long visit_long)
        : arena_(arena), longs_(longs), n_(n), pairs_(pairs), visit_short_(visit_short), visit_long_(visit_long) {
        next_long();
    }

    // Short keys from s to end, sorted, as big-endian words, after the
    // short keys given before. With repeats, a key may come twice, one
    // after the other, and is listed once.
    void shorts(const std::uint64_t *s, const std::uint64_t *end, bool repeats) {
        for (const std::uint64_t *first = s; s != end; ++s) {
            if (repeats && s != first && *s == s[-1])
                continue;
            while (pairs_.more() && pairs_.peek().hi < *s) [[unlikely]]
                visit_pair();
            while (l_ < n_ && lead_ < *s)
                visit_long_key();
            const std::uint64_t w = byteswap64(*s);
            visit_short_(w, static_cast<std::size_t>(71 - std::countl_zero(w)) / 8);
        }
    }

    // The keys after the last short one.
    void finish() {
        while (pairs_.more())
            visit_pair();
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

    void visit_pair() {
        const KeyPair k = pairs_.peek();
        while (l_ < n_ && (lead_ < k.hi || (lead_ == k.hi && word_at(key_, 1) < k.lo)))
            visit_long_key();
        char bytes[16 + 32] = {}; // the visitor may read 32 bytes
        visit_long_(pair_bytes(k, bytes));
        pairs_.pop();
    }

    const Arena &arena_;
    const KeyEntry *longs_;
    std::size_t n_, l_ = 0;
    Pairs pairs_;
    Short visit_short_;
    Long visit_long_;
    std::string_view key_;
    std::uint64_t lead_ = 0;
};

// Lists, in order, the ns sorted short keys at shorts (big-endian words)
// or those of the store of short keys, the keys of the store of pairs,
// and the arena's long_count keys, sorted here.
template <std::size_t lookahead, typename Short, typename Long>
void list_in_order(const Arena &arena, std::size_t long_count, const std::uint64_t *shorts, std::size_t ns,
                   SortedStore<std::uint64_t> *store, SortedStore<KeyPair> *pairs, Short &&visit_short,
                   Long &&visit_long) {
    Array<KeyEntry> longs = allocate<KeyEntry>(long_count);
    std::size_t nl = 0;
    arena.each([&](std::uint64_t offset, std::string_view key) { longs[nl++] = {word_at(key, 0), offset}; });
    KeySort<Arena>{arena}(longs.get(), longs.get() + nl);

    using Pairs = PairCursor<SortedStore<KeyPair>>;
    Merge<lookahead, Pairs, std::remove_cvref_t<Short>, std::remove_cvref_t<Long>> merge(
        arena, longs.get(), nl, Pairs(pairs), visit_short, visit_long);
    merge.shorts(shorts, shorts + ns, false);
    for (std::size_t b = 0; store != nullptr && b < SortedStore<std::uint64_t>::buckets; ++b) {
        const auto [first, end] = store->sorted_bucket(b);
        merge.shorts(first, end, true);
    }
    merge.finish();
}

} // namespace
} // namespace toklist
