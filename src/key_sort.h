// The sort of keys kept elsewhere (the arena's), eight bytes of each at a
// time, built on radix_sort. Standard library only, with the words of
// words.h and the prefetch of bits.h.

#pragma once

#include "bits.h"
#include "radix_sort.h"
#include "sizes.h"
#include "tuning.h"
#include "words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace toklist {
namespace {

// An entry of the sort of keys kept elsewhere: one word of its key (from
// word_at) and where the key is.
struct KeyEntry {
    std::uint64_t word, offset;
};
constexpr std::size_t words_per_entry = sizeof(KeyEntry) / sizeof(std::uint64_t);
static_assert(sizeof(KeyEntry) == words_per_entry * sizeof(std::uint64_t) &&
              alignof(KeyEntry) <= alignof(std::uint64_t));

// Makes and sorts the entries of keys kept elsewhere, found through
// keys.at(offset) (a string_view with readable bytes after it) and
// keys.address(offset) (where to prefetch), eight bytes of each at a
// time, never by a comparison of their bytes: many by radix, a few with
// std::sort, then each run of them alike by their next words.
template <typename Keys> class KeySort {
  public:
    explicit KeySort(const Keys &keys) : keys_(keys) {}

    // Counts of keys by their first two bytes, for make_sorted().
    static constexpr std::size_t two_byte_runs = std::size_t{1} << 16;

    // What make_sorted() did: the entries made, and the leading bytes of
    // their first words that all of them share, which the count passed
    // over (or, where they share seven or eight, the entries were made in
    // order, not placed, and sorted from the first byte they do not).
    struct Made {
        std::size_t count;
        int shared;
    };

    // Makes the entries of the keys that each(f) hands to f(offset, key)
    // at `to` (room for all of them) and sorts them. Given room for
    // two_byte_runs counts (`runs`, for at most UINT32_MAX keys), the keys
    // are first counted by the two bytes after those they all share, and
    // each entry is then made where the keys of its two bytes begin: the
    // sort's first levels for a pass or two over the keys, where in place,
    // over the entries, each move of an entry waits on the load of the one
    // it displaces. Each run alike in those bytes is then sorted from the
    // next. Keys that share their first two bytes (tokens of one prefix)
    // are counted again past what they share, once.
    //
    // Out of line: inlined into the run, whose listing it is, it changed
    // how the compiler built the run's own loop, to more instructions a
    // token.
    template <typename Each> [[gnu::noinline]] Made make_sorted(KeyEntry *to, Each &&each, std::uint32_t *runs) const {
        std::size_t n = 0;
        auto in_order = [&](int shared) {
            n = 0;
            each([&](std::uint64_t offset, std::string_view key) { to[n++] = {word_at(key, 0), offset}; });
            sort_from(to, to + n, shared);
            return Made{n, shared};
        };
        if (runs == nullptr)
            return in_order(0);
        int skip = 0; // bits
        auto count = [&] {
            std::fill(runs, runs + two_byte_runs, 0);
            std::uint64_t differ = 0, first = 0;
            n = 0;
            each([&](std::uint64_t, std::string_view key) {
                const std::uint64_t w = word_at(key, 0);
                if (n++ == 0)
                    first = w;
                differ |= w ^ first;
                ++runs[(w << skip) >> 48];
            });
            return differ;
        };
        if (const std::uint64_t differ = count(); differ >> 48 == 0) {
            const int shared = differ == 0 ? 8 : std::countl_zero(differ) / 8;
            if (shared > 6)
                return in_order(shared);
            skip = 8 * shared;
            count();
        }
        for (std::uint32_t r = 0, sum = 0; r < two_byte_runs; ++r)
            sum += std::exchange(runs[r], sum);
        each([&](std::uint64_t offset, std::string_view key) {
            const std::uint64_t w = word_at(key, 0);
            to[runs[(w << skip) >> 48]++] = {w, offset};
        });
        for (std::size_t r = 0, from = 0; r < two_byte_runs; from = runs[r++]) // each run ends where the next begins
            if (runs[r] - from > 1)
                sort_from(to + from, to + runs[r], skip / 8 + 2);
        return {n, skip / 8};
    }

  private:
    // Entries alike in their first `depth` bytes.
    void sort_from(KeyEntry *first, KeyEntry *last, int depth) const {
        radix_sort(
            first, last, [](const KeyEntry &e) { return e.word; },
            [this](KeyEntry *f, KeyEntry *l, std::size_t level) { few(f, l, level); },
            [this](KeyEntry *f, KeyEntry *l, std::size_t level) { return refill(f, l, level); }, depth);
    }

    // Loads each entry's word of the given level; false, with nothing
    // changed, if the words of the level before hold no key byte (the
    // keys have ended: all alike, they would be the same key).
    bool refill(KeyEntry *first, KeyEntry *last, std::size_t level) const {
        constexpr std::size_t ahead = tuning::key_sort_ahead;
        if (first->word == 0)
            return false;
        for (KeyEntry *e = first; e != last; ++e) {
            if (e + ahead < last)
                ask(e[ahead].offset, level);
            e->word = word_at(keys_.at(e->offset), level);
        }
        return true;
    }

    // Asks for the line that a key's record begins in (its length, for the
    // arena) and the one that its word of `level` ends in, which the
    // record's first bytes put a few bytes further on than in the key.
    [[gnu::always_inline]] void ask(std::uint64_t offset, std::size_t level) const {
        const char *k = keys_.address(offset);
        prefetch(k);
        prefetch(k + 8 * level + 9);
    }

    // Each call goes a level deeper, a word of the key, on the stack: at
    // most 125 deep, for keys of at most chunk_max (999) bytes, and a
    // longer chunk must not make that deep. The words of the next level
    // are asked for before the sort of this one, which gives them the
    // time to come: the runs alike are mostly of a few keys, too short to
    // be asked for ahead within the run.
    void few(KeyEntry *first, KeyEntry *last, std::size_t level) const {
        static_assert(chunk_max / 8 + 1 <= 128, "few() recurses once a word of the longest key");
        for (;;) {
            std::sort(first, last, [](const KeyEntry &a, const KeyEntry &b) { return a.word < b.word; });
            for (const KeyEntry *e = first + 1; e != last; ++e)
                if (e->word == e[-1].word)
                    ask(e[-1].offset, level + 1), ask(e->offset, level + 1);
            KeyEntry *tie = nullptr, *tie_end = nullptr; // the last run alike, looped on
            for (KeyEntry *run = first; run != last;) {
                KeyEntry *end = run + 1;
                while (end != last && end->word == run->word)
                    ++end;
                if (end - run > 1) {
                    if (tie != nullptr && refill(tie, tie_end, level + 1))
                        few(tie, tie_end, level + 1);
                    tie = run, tie_end = end;
                }
                run = end;
            }
            if (tie == nullptr || !refill(tie, tie_end, level + 1))
                return;
            first = tie, last = tie_end, ++level;
        }
    }

    const Keys &keys_;
};

} // namespace
} // namespace toklist
