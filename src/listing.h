// The listing: the short keys, sorted as big-endian words, the keys of
// the sorted stores, and the long keys, sorted here as entries of the
// arena, merged in one unsigned byte order. Standard library only, with
// the arena, the stores and the sorts.

#pragma once

#include "arena.h"
#include "bits.h"
#include "memory.h"
#include "sorts.h"
#include "store.h"
#include "tiny_set.h"
#include "tuning.h"
#include "words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace toklist {
namespace {

// A short key comes before a long one whose first eight bytes are not
// below it: equal, it is a prefix of the long one; so with a pair and its
// first word, and a pair before a long key whose first 16 bytes are not
// below it. The keys of the tiny set come in among the short keys, once
// each: one the slots or a store hold as well is listed from there. The
// long keys' sort has left deeper words in the entries: the
// next long key's first word is taken from the key itself, once, and its
// bytes are asked for `lookahead` keys ahead.
template <std::size_t lookahead, typename Pairs, typename Trios, typename Short, typename Long, typename Pair>
class Merge {
  public:
    Merge(const Arena &arena, const KeyEntry *longs, std::size_t n, Pairs pairs, Trios trios, TinySet::Cursor tiny,
          Short visit_short, Long visit_long, Pair visit_pair)
        : arena_(arena), longs_(longs), n_(n), pairs_(pairs), trios_(trios), tiny_(tiny), visit_short_(visit_short),
          visit_long_(visit_long), visit_pair_(visit_pair) {
        next_long();
    }

    // Short keys from s to end, sorted, each once, as big-endian words,
    // after the short keys given before.
    void shorts(const std::uint64_t *s, const std::uint64_t *end) {
        if (tiny_.more())
            shorts_among_tiny<true>(s, end);
        else // no test of the tiny keys a key
            shorts_among_tiny<false>(s, end);
    }

    // How many keys were listed with the pairs, with no branch on which
    // comes next: for the tests.
    std::size_t together() const { return together_; }

    // The keys after the last short one.
    void finish() {
        for (; tiny_.more(); tiny_.pop())
            visit_short_key(tiny_.peek());
        while (pairs_.more())
            visit_pair();
        while (more_long())
            visit_long_key();
    }

  private:
    template <bool Tiny> void shorts_among_tiny(const std::uint64_t *s, const std::uint64_t *end) {
        for (; s != end; ++s) {
            if (pairs_.more()) {
                s = shorts_among_pairs<Tiny>(s, end);
                if (s == end)
                    break;
            }
            for (; Tiny && tiny_.more() && tiny_.peek() <= *s; tiny_.pop())
                if (tiny_.peek() != *s)
                    visit_short_key(tiny_.peek());
            visit_short_key(*s);
        }
    }

    // Short keys from s on and pairs, in order, with no branch on which
    // comes next, while both come before the next tiny key and the next
    // long key: where keys of up to eight bytes and pairs both are many,
    // which of the two comes next is a coin toss for the branch
    // predictor. A short key is written as a pair whose second word is
    // zero, which also puts it before the pairs it is a prefix of.
    // Returns where the short keys stopped, there or at the first one
    // not before those two.
    template <bool Tiny> const std::uint64_t *shorts_among_pairs(const std::uint64_t *s, const std::uint64_t *end) {
        const std::uint64_t tiny = Tiny && tiny_.more() ? tiny_.peek() : ~std::uint64_t{0};
        const std::uint64_t below = std::min(tiny, more_long() ? lead_ : ~std::uint64_t{0});
        const std::uint64_t *const from = s;
        for (bool on = true; on && s != end && pairs_.more();) {
            auto [p, last] = pairs_.span();
            const KeyPair *const first = p;
            while (s != end && p != last) {
                const std::uint64_t take = 0 - std::uint64_t{p->first < *s}; // all ones for the pair
                const KeyPair k = pick(take, KeyPair{*s, 0}, *p);
                if (k.first >= below) {
                    on = false;
                    break;
                }
                visit_pair_(k);
                p += take & 1, s += ~take & 1;
            }
            together_ += static_cast<std::size_t>(p - first);
            pairs_.skip_to(p);
        }
        together_ += static_cast<std::size_t>(s - from);
        return s;
    }

    // A short key as a big-endian word, after the pairs and long keys
    // below it.
    void visit_short_key(std::uint64_t be) {
        while (pairs_.more() && pairs_.peek().first < be) [[unlikely]]
            visit_pair();
        while (more_long() && lead_ < be)
            visit_long_key();
        const std::uint64_t w = byteswap64(be);
        visit_short_(w, static_cast<std::size_t>(71 - std::countl_zero(w)) / 8);
    }

    // Whether a trio comes before a key of the arena, word by word: alike
    // in all three, the trio is the shorter (the two are never the same
    // key).
    static bool trio_first(const KeyTrio &t, std::string_view key) {
        const std::uint64_t words[] = {t.first, t.second, t.third};
        for (std::size_t level = 0; level < 3; ++level)
            if (const std::uint64_t k = word_at(key, level); words[level] != k)
                return words[level] < k;
        return true;
    }

    // The long keys are those of the arena's entries and of the trio
    // store, two sorted streams: the next is the lower of their heads.
    bool more_long() const { return l_ < n_ || trios_.more(); }

    void next_long() {
        if (l_ < n_)
            key_ = arena_.at(longs_[l_].offset);
        from_trios_ = false;
        if (trios_.more()) [[unlikely]] {
            const KeyTrio &t = trios_.peek();
            if (l_ == n_ || trio_first(t, key_))
                key_ = trio_bytes(t, trio_), from_trios_ = true;
        }
        if (more_long())
            lead_ = word_at(key_, 0);
    }

    // A key's first line is asked for `lookahead` keys ahead; half as
    // far ahead, it has come, and gives the key's length: the lines of a
    // longer key after the first are asked for then, each likely a miss
    // too (keys in byte order lie all over the arena).
    void visit_long_key() {
        visit_long_(key_);
        if (from_trios_) {
            trios_.pop();
            next_long();
            return;
        }
        if (++l_ + lookahead < n_)
            prefetch(arena_.address(longs_[l_ + lookahead].offset));
        if (l_ + lookahead / 2 < n_) {
            const std::uint64_t at = longs_[l_ + lookahead / 2].offset;
            const std::string_view k = arena_.at(at);
            prefetch_after_first_line(arena_.address(at), k.data() + k.size());
        }
        next_long();
    }

    void visit_pair() {
        const KeyPair k = pairs_.peek();
        while (more_long() && (lead_ < k.first || (lead_ == k.first && word_at(key_, 1) < k.second)))
            visit_long_key();
        visit_pair_(k);
        pairs_.pop();
    }

    const Arena &arena_;
    const KeyEntry *longs_;
    std::size_t n_, l_ = 0;
    Pairs pairs_;
    Trios trios_;
    TinySet::Cursor tiny_;
    Short visit_short_;
    Long visit_long_;
    Pair visit_pair_;
    std::string_view key_;
    std::uint64_t lead_ = 0;
    std::size_t together_ = 0; // keys shorts_among_pairs() listed
    bool from_trios_ = false;  // key_ is the trio store's head, in trio_
    char trio_[64];            // its bytes, and those read past them
};

// Lists, in order, the keys that the table's finish() gave: calls
// visit_short(word, length) for every key of up to eight bytes (its bytes
// in a little-endian word), visit_pair(pair) for a key of the pair
// store (its bytes as a KeyPair) and for some keys of up to eight bytes
// (as a KeyPair whose second word is zero: see Merge), and visit_long(key)
// for the others. The long keys are sorted here, the store's buckets as
// they are reached; their entries go in the room the table left for them,
// if it did. Returns how many keys were listed together with the pairs:
// for the tests.
template <std::size_t lookahead, typename Keys, typename Short, typename Long, typename Pair>
std::size_t list_in_order(const Keys &keys, Short &&visit_short, Long &&visit_long, Pair &&visit_pair) {
    Array<KeyEntry> own;
    KeyEntry *longs = keys.long_room;
    if (longs == nullptr)
        own = allocate<KeyEntry>(keys.long_count), longs = own.get();
    // Counts of the keys' first two bytes start the sort from 2^16 long
    // keys on (one count a key or fewer); for fewer, they would cost more
    // than they save, and a small input nothing.
    Array<std::uint32_t> runs;
    if (keys.long_count >= tuning::key_sort_counted_from && keys.long_count <= UINT32_MAX)
        runs = allocate<std::uint32_t>(KeySort<Arena>::two_byte_runs);
    const std::size_t nl =
        KeySort<Arena>{keys.arena}.make_sorted(longs, [&](auto &&f) { keys.arena.each_ahead(f); }, runs.get()).count;
    runs.reset();

    using Pairs = StoreCursor<SortedStore<PairKeys>>;
    using Trios = StoreCursor<SortedStore<TrioKeys>>;
    Merge<lookahead, Pairs, Trios, std::remove_cvref_t<Short>, std::remove_cvref_t<Long>, std::remove_cvref_t<Pair>>
        merge(keys.arena, longs, nl, Pairs(keys.pairs), Trios(keys.trios), TinySet::Cursor(keys.tiny), visit_short,
              visit_long, visit_pair);
    merge.shorts(keys.shorts, keys.shorts + keys.short_count);
    for (std::size_t b = 0; keys.store != nullptr && b < SortedStore<ShortKeys>::bucket_count; ++b) {
        const auto [first, end] = keys.store->sorted_bucket(b);
        merge.shorts(first, end);
    }
    merge.finish();
    return merge.together();
}

} // namespace
} // namespace toklist
