// The token table's slots: the array, its lookups, its insertions, and
// the placing of every key when it is rebuilt. Which key goes where, and
// when the array grows, is the table's and the growth policy's. Standard
// library only, with the hash, the delay ring and the memory of memory.h.

#pragma once

#include "bits.h"
#include "delay.h"
#include "growth.h"
#include "hash.h"
#include "memory.h"
#include "slot.h"
#include "sorts.h"
#include "tiny_set.h"
#include "tuning.h"
#include "words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <utility>

namespace toklist {
namespace {

// The forms a lookup takes: wide slots or narrow ones, and narrow ones
// with the tiny set open, whose keys are looked up there.
enum class Form { narrow, wide, tiny };

// Calls f with the form as a compile-time constant, for the loop of that
// form.
template <typename F> void with_form(Form form, F &&f) {
    switch (form) {
    case Form::wide: f(std::integral_constant<Form, Form::wide>{}); break;
    case Form::tiny: f(std::integral_constant<Form, Form::tiny>{}); break;
    case Form::narrow: f(std::integral_constant<Form, Form::narrow>{}); break;
    }
}

// 2^bits slots, narrow or wide (see slot.h for what a slot holds), probed
// linearly from the top bits of a key's hash.
class Slots {
  public:
    // How many keys ahead the memory is asked for: a power of two, for
    // the delay ring. Far enough ahead that a slot of a table larger than
    // the second level cache has arrived when it is compared; further
    // ahead gave nothing more.
    static constexpr std::size_t lookahead = tuning::lookahead;

    // In the tiny form, a token's slot is asked for ahead only where the
    // table holds at least ahead_from_keys keys that are looked up in its
    // slots: fewer keys take fewer lines than the caches hold, and there
    // the request was an instruction a token for nothing (tokens drawn
    // from 1,000 to 256,000 keys among the tiny set's, docs/
    // measurements.md: the two ways cost the same from 16,000 to 64,000
    // keys). The other forms always ask: in wide slots, 16,000 keys of 4
    // to 12 bytes already ran slower unasked.
    static constexpr std::size_t ahead_from_keys = tuning::sizes.ahead_from_keys;

    Slots() : words_(allocate_probed<std::uint64_t>(std::size_t{2} << growth::initial_bits)) {}

    // What a lookup reads, copied out of the slots: the run keeps it in
    // registers, which it could not do with the table's own members, as
    // every byte the echo stores might alias them. Valid until the slots
    // change.
    struct View {
        const std::uint64_t *slots;
        int shift;
        HashKey key;
        const std::uint64_t *tiny = nullptr; // the tiny set's bits, in the tiny form
        bool ahead = true;                   // in the tiny form, whether slots are asked for ahead

        // A token's hash and first words, its slot asked of the memory:
        // the caller looks it up a few tokens later, once the slot has
        // arrived. The words are carried to holds(), not loaded and masked
        // again there. In the tiny form, its word of the tiny set's bits
        // is asked for whatever its length, and its slot too where `ahead`:
        // a choice of one by the length was a branch that, where tokens of
        // up to three bytes and longer ones come in no order, went either
        // way at random.
        struct Asked {
            std::uint64_t hash, first, second; // second zero in narrow slots
        };
        template <Form F> [[gnu::always_inline]] Asked ask(std::string_view tok) const {
            constexpr bool Wide = F == Form::wide;
            const std::uint64_t first = first_word(tok), second = Wide ? second_word(tok) : 0;
            const std::uint64_t h =
                Wide && tok.size() <= 16 ? hash_pair(key, first, second) : hash_bytes(key, tok.data(), tok.size());
            if constexpr (F == Form::tiny) {
                prefetch(TinySet::word_of(tiny, first));
                if (ahead)
                    prefetch(&slots[h >> shift]);
            } else {
                prefetch(&slots[(h >> shift) << Wide]);
            }
            return {h, first, second};
        }

        // Whether the token is a short key in its home slot: one
        // comparison, or two in a wide slot; or, in the tiny form, a key
        // of the tiny set. Every other token goes to the table's
        // find_or_add(). The form is a parameter, so that each has a loop
        // of its own with no test of it.
        template <Form F> [[gnu::always_inline]] bool holds(std::string_view tok, const Asked &a) const {
            const std::size_t i = a.hash >> shift;
            if constexpr (F == Form::wide)
                return tok.size() <= 16 && slots[2 * i] == a.first && slots[2 * i + 1] == a.second;
            if (F == Form::tiny && tok.size() <= TinySet::most_bytes)
                return TinySet::holds(tiny, a.first);
            return tok.size() <= 8 && slots[i] == a.first;
        }

        // Where a token kept in the arena is: `found` if it is a key of
        // the slots, else the free slot at which its probe ended, where it
        // goes (put_long) while the slots are as they are. same(offset)
        // tells whether the key at an offset whose slot has the token's
        // tag is the token.
        static constexpr std::size_t found = SIZE_MAX;
        template <bool Wide, typename Same>
        [[gnu::always_inline]] std::size_t find_long(const Asked &a, const Same &same) const {
            const std::uint64_t want = slot_tag(a.hash);
            const std::size_t mask = static_cast<std::size_t>(~std::uint64_t{0} >> shift);
            for (std::size_t i = a.hash >> shift;; i = (i + 1) & mask) {
                const std::uint64_t s = slots[i << Wide];
                if (s == 0)
                    return i;
                if (is_long_slot(s, want) && same(slot_offset(s)))
                    return found;
            }
        }
    };

    View view(const HashKey &key) const { return {words_.get(), shift_, key}; }

    bool wide() const { return wide_; }
    int bits() const { return 64 - shift_; }

    // What an insertion did, and how many full slots it passed.
    struct Inserted {
        bool added;
        std::size_t probes;
    };

    // A key kept in its slot: of up to 16 bytes in wide slots (second
    // zero for one of up to eight), of up to eight in narrow ones.
    template <bool Wide> Inserted insert_short(std::uint64_t hash, std::uint64_t first, std::uint64_t second) {
        std::size_t i = hash >> shift_;
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = words_[i << Wide];
            if (s == first && (!Wide || words_[2 * i + 1] == second))
                return {false, probes};
            if (s == 0) {
                words_[i << Wide] = first;
                if constexpr (Wide)
                    words_[2 * i + 1] = second;
                return {true, probes};
            }
        }
    }

    // A new key kept in the arena, at its offset, put in the free slot i
    // that View::find_long() gave, the slots unchanged since; returns how
    // many full slots its probe passed.
    template <bool Wide> std::size_t put_long(std::size_t i, std::uint64_t hash, std::uint64_t offset) {
        words_[i << Wide] = long_slot(hash, offset);
        return (i - (hash >> shift_)) & mask_;
    }

    // Calls f(word) for every key of up to eight bytes, as its slot word,
    // in the order of the slots.
    template <typename F> void each_short(F &&f) const { each_short_in(words_.get(), mask_ + 1, wide_, f); }

    // A new array of 2^bits slots, wide or not, and the keys placed in it:
    // those of up to eight bytes from the old slots, if `carry_shorts`,
    // each hashed by hash_word(word); then those that each_long(ask)
    // hands to ask(hash, first, second), as slot words.
    template <typename HashWord, typename EachLong>
    void rebuild(int bits, bool wide, bool carry_shorts, const HashWord &hash_word, EachLong &&each_long) {
        Array<std::uint64_t> old = std::move(words_);
        const std::size_t old_size = mask_ + 1;
        const bool was_wide = wide_;
        wide_ = wide;
        // With no key to carry, the old slots may go first, unless the new
        // ones are no more: the C library may take a block no larger than
        // one just given back from its heap, which it seldom returns to
        // the system, and the peak would grow by the old block.
        if (!carry_shorts && bits + wide_ > 64 - shift_ + was_wide)
            old.reset();
        words_ = allocate_probed<std::uint64_t>(std::size_t{1} << (bits + wide_));
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        auto each = [&](auto &&ask) {
            if (carry_shorts)
                each_short_in(old.get(), old_size, was_wide, [&](std::uint64_t w) { ask(hash_word(w), w, 0); });
            old.reset();
            each_long(ask);
        };
        if (wide)
            place_all<true>(each);
        else
            place_all<false>(each);
    }

    // Places the slot words that each(ask) hands to ask(hash, first,
    // second) (second only for wide slots), each `lookahead` keys after
    // its slot was asked of the memory. The keys of a rebuild are each
    // once: no slot is compared.
    template <bool Wide, typename Each> void place_all(Each &&each) {
        struct Item {
            std::uint64_t hash, first, second;
        };
        Delay<Item, lookahead> pending;
        auto place = [&](const Item &k) {
            std::size_t i = k.hash >> shift_;
            while (words_[i << Wide] != 0)
                i = (i + 1) & mask_;
            words_[i << Wide] = k.first;
            if constexpr (Wide)
                words_[2 * i + 1] = k.second;
        };
        each([&](std::uint64_t h, std::uint64_t first, std::uint64_t second) {
            prefetch_for_write(&words_[(h >> shift_) << Wide]);
            pending.next(place) = {h, first, second};
        });
        pending.drain(place);
    }

    // The keys of up to eight bytes, sorted, as big-endian words at the
    // front of the slots, whose free places serve as the sort's spare.
    // The slots are used up: they keep the sorted keys, and after them
    // `room` words more if the slots have them (`room` is then where),
    // and give the rest back before the listing. The room is for the
    // listing's entries of the long keys, which would otherwise take
    // memory of their own, first touched, while the slots' own pages are
    // already there.
    struct Sorted {
        const std::uint64_t *shorts;
        std::size_t count;
        std::uint64_t *room; // or null
    };
    Sorted sort_shorts(std::size_t room) {
        std::size_t n = 0;
        each_short([&](std::uint64_t w) { words_[n++] = byteswap64(w); }); // n never passes the slot read
        const std::size_t size = (mask_ + 1) << wide_;
        std::uint64_t *shorts = words_.get();
        sort_words(shorts, n, shorts + n, size - n);
        bool fits = room <= size - n;
        const std::size_t keep = std::max<std::size_t>(fits ? n + room : n, 1);
        // Shrinking may move the block (which copies it); the room is
        // given only in a block that realloc made, whose bytes may then
        // hold the entries. Should it fail, the block stays as it was.
        void *fit = std::realloc(words_.get(), keep * sizeof(std::uint64_t));
        if (fit != nullptr) {
            (void)words_.release();
            words_.reset(static_cast<std::uint64_t *>(fit));
        }
        fits = fits && fit != nullptr;
        return {words_.get(), n, fits ? words_.get() + n : nullptr};
    }

  private:
    // The short keys are gathered a run of slots at a time, with no branch
    // on what each slot holds, then handed to f: in a table of both short
    // and long keys, and free slots, a branch on each slot's kind goes
    // either way at random.
    template <typename F> static void each_short_in(const std::uint64_t *w, std::size_t n, bool wide, F &&f) {
        constexpr std::size_t run = tuning::gather_run;
        std::uint64_t found[run];
        for (std::size_t from = 0; from < n; from += run) {
            const std::size_t to = std::min(n, from + run);
            std::size_t k = 0;
            if (wide) {
                for (std::size_t i = from; i < to; ++i) {
                    found[k] = w[2 * i];
                    k += static_cast<std::size_t>(is_short_pair(w[2 * i], w[2 * i + 1]));
                }
            } else {
                for (std::size_t i = from; i < to; ++i) {
                    found[k] = w[i];
                    k += static_cast<std::size_t>(is_short_slot(w[i]));
                }
            }
            for (std::size_t j = 0; j < k; ++j)
                f(found[j]);
        }
    }

    Array<std::uint64_t> words_;
    int shift_ = 64 - growth::initial_bits;
    std::size_t mask_ = (std::size_t{1} << growth::initial_bits) - 1;
    bool wide_ = true;
};

} // namespace
} // namespace toklist
