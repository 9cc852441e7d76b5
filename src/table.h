// The token table: a set of byte strings with no allocation per token,
// sorted once at the end. Standard library only, with the arena, the
// sorts, the delay ring and the memory of memory.h.

#pragma once

#include "arena.h"
#include "bits.h"
#include "delay.h"
#include "growth.h"
#include "hash.h"
#include "memory.h"
#include "merge.h"
#include "slot.h"
#include "sorts.h"
#include "store.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <utility>

namespace toklist {
namespace {

// The token table: a set of byte strings with no allocation per token,
// sorted once at the end.
//
// An open-addressing table of 64-bit slots, probed linearly. A key of up
// to eight bytes lives in its slot itself, as its bytes in a little-endian
// word padded with zero bytes: no token holds a zero byte, so the word
// tells the key and its length, and a lookup is one comparison with no
// other memory touched (on prose that took a sixth off). Longer keys live
// in an arena, each as a 16-bit length and its bytes, in the order they
// were first seen; their slot has a zero low byte (which no short key
// has), the key's offset in bits 8 to 47 and 16 bits of its hash above,
// the lowest of them always set, so that no long key's slot is zero.
//
// While the table is small, its slots are wide: two words each, the
// second zero but for a key of 9 to 16 bytes, whose second word it is,
// so that such a key too is found with no look into the arena (where it
// is kept as well, for the listing and for the narrow form; see growth.h
// for when the form changes). Where nearly every token is a new short
// key, the short keys move to the sorted store of store.h, and the table
// keeps the long ones alone.
//
// Why not std::unordered_set<std::string>: with it (looked up by
// string_view, its keys sorted at the end) the 100 MB prose corpus took
// 6.5 times as long, and 12 million distinct tokens 22 times as long in
// 2.8 times the memory (1064 MB against 376 MB).

class TokenTable {
  public:
    // How many keys ahead the memory is asked for: a power of two, for
    // the delay ring. 16 ran 3 to 8% faster than 8, on prose and on 12
    // million distinct tokens. Against 16, 32 took prose 0.90 and 0.93 of
    // the time (11 and 21 alternating pairs), while the slot's compare
    // and the prefetch itself still held most of its samples at 16: the
    // slots of its 4 MiB table come from beyond the L2 cache. Text,
    // binary data and high cardinality ran level; 64 gave nothing more.
    static constexpr std::size_t lookahead = 32;

    explicit TokenTable(const HashKey &key)
        : key_(key), slots_(allocate_probed<std::uint64_t>(std::size_t{2} << growth::initial_bits)) {}

    // What a lookup reads, copied out of the table: the run keeps it in
    // registers, which it could not do with the table's own members, as
    // every byte the echo stores might alias them (reloaded at every
    // token, they cost prose 9% of its instructions). Valid until the next
    // add().
    struct View {
        const std::uint64_t *slots;
        int shift;
        HashKey key;

        // A token's hash and first words (see first_word), its slot asked
        // of the memory: the caller looks it up a few tokens later, once
        // the slot has arrived. The words are carried to holds(), not
        // loaded and masked again there: on prose that took 6% off the
        // instructions (152.1 M to 142.6 M on 10 MiB) and the time (0.94,
        // 31 alternating pairs).
        struct Asked {
            std::uint64_t hash, w0, w1; // w1 zero in narrow slots
        };
        template <bool Wide> [[gnu::always_inline]] Asked ask(std::string_view tok) const {
            const std::uint64_t w0 = first_word(tok), w1 = Wide ? second_word(tok) : 0;
            const std::uint64_t h =
                Wide && tok.size() <= 16 ? hash_pair(key, w0, w1) : hash_bytes(key, tok.data(), tok.size());
            prefetch(&slots[(h >> shift) << Wide]);
            return {h, w0, w1};
        }

        // Whether the token is a short key in its home slot: one
        // comparison, or two in a wide slot. Every other token goes to
        // add(). The form is a parameter, so that each has a loop of its
        // own with no test of it: tested on each token, it cost prose 3%
        // more instructions.
        template <bool Wide> [[gnu::always_inline]] bool holds(std::string_view tok, const Asked &a) const {
            const std::size_t i = a.hash >> shift;
            if constexpr (Wide)
                return tok.size() <= 16 && slots[2 * i] == a.w0 && slots[2 * i + 1] == a.w1;
            else
                return tok.size() <= 8 && slots[i] == a.w0;
        }
    };

    View view() const { return {slots_.get(), shift_, key_}; }

    // A token that the view does not hold, with what ask() found of it:
    // found or added. Wide is the table's wide(), as in View::holds().
    template <bool Wide> [[gnu::noinline]] void add(std::string_view tok, const View::Asked &a) {
        // The stores open only with narrow slots, and then take every key
        // of their kind: no call more.
        if (!Wide && tok.size() <= 8 && store_.is_open()) {
            store_.add(a.w0, a.hash);
            return;
        }
        if (!Wide && tok.size() <= 16 && tok.size() > 8 && pairs_.is_open()) {
            pairs_.add(pair_of(tok), a.hash);
            return;
        }
        if (tok.size() > (Wide ? 16 : 8))
            insert_long<Wide>(tok, a.hash);
        else
            insert_short<Wide>(tok, a);
    }

    // Whether the slots are wide; View and add() must be told. It
    // changes only in progress().
    bool wide() const { return wide_; }

    // The file's size, if known, and how much of it has been read: when
    // it grows, the table may jump towards the size the rest will need.
    // How many tokens have been handled: the store may be closed. And the
    // size of the block about to be split: the slots may go narrow.
    void progress(std::uint64_t size, std::uint64_t read, std::uint64_t tokens, std::size_t block) {
        input_size_ = size, input_read_ = read, tokens_ = tokens;
        if (store_.is_open() || pairs_.is_open()) [[unlikely]]
            check_store();
        if (wide_ && count_ + growth::most_new_keys(block) > growth::wide_limit) [[unlikely]]
            narrow();
    }

    // Calls visit(word, length) for every key of up to eight bytes and
    // visit(key) for the others, all in unsigned byte order. The table is
    // used up: the short keys are sorted in place in its slots, or in the
    // store's buckets.
    template <typename Short, typename Long> void each_sorted(Short &&visit_short, Long &&visit_long) {
        // Short keys to the front, as big-endian words: their order as
        // numbers is the order of the keys.
        std::size_t ns = 0;
        if (wide_) {
            for (std::size_t i = 0; i <= mask_; ++i)
                if ((slots_[2 * i] & 0xff) != 0 && slots_[2 * i + 1] == 0)
                    slots_[ns++] = byteswap64(slots_[2 * i]);
        } else {
            for (std::size_t i = 0; i <= mask_; ++i)
                if ((slots_[i] & 0xff) != 0)
                    slots_[ns++] = byteswap64(slots_[i]);
        }
        // The free slots serve as the sort's room.
        std::uint64_t *shorts = slots_.get();
        sort_words(shorts, ns, shorts + ns, ((mask_ + 1) << wide_) - ns);
        // The rest of the slots go back before the long keys are sorted.
        if (void *fit = std::realloc(slots_.get(), std::max<std::size_t>(ns, 1) * sizeof(std::uint64_t))) {
            (void)slots_.release();
            slots_.reset(static_cast<std::uint64_t *>(fit));
            shorts = slots_.get();
        }

        list_in_order<lookahead>(arena_, long_count_, shorts, ns, store_.is_open() ? &store_ : nullptr,
                                 pairs_.is_open() ? &pairs_ : nullptr, visit_short, visit_long);
    }

  private:
    std::uint64_t hash_word(std::uint64_t w) const { return toklist::hash_word(key_, w); }

    // A key of up to 16 bytes in wide slots, of up to eight in narrow
    // ones, while the store is closed (see add()).
    template <bool Wide> [[gnu::noinline]] void insert_short(std::string_view tok, const View::Asked &a) {
        const std::uint64_t w0 = a.w0, w1 = a.w1;
        std::size_t i = a.hash >> shift_;
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i << Wide];
            if (s == w0 && (!Wide || slots_[2 * i + 1] == w1))
                return;
            if (s == 0) {
                slots_[i << Wide] = w0;
                if constexpr (Wide) {
                    slots_[2 * i + 1] = w1;
                    if (w1 != 0) // in the arena too, for the listing and the narrow form
                        arena_.add(tok), ++long_count_, ++pair_count_;
                }
                added(probes);
                return;
            }
        }
    }

    template <bool Wide> [[gnu::noinline]] void insert_long(std::string_view tok, std::uint64_t hash) {
        const std::uint64_t want = slot_tag(hash);
        std::size_t i = hash >> shift_;
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i << Wide];
            if (s == 0) {
                slots_[i << Wide] = long_slot(hash, arena_.add(tok));
                ++long_count_;
                pair_count_ += tok.size() <= 16;
                added(probes);
                return;
            }
            if (is_long_slot(s, want)) {
                const std::string_view key = arena_.at(slot_offset(s));
                if (key.size() == tok.size() && same_bytes(key.data(), tok.data(), tok.size()))
                    return;
            }
        }
    }

    void added(std::size_t probes) {
        if (++count_ > limit_ || (probes > growth::probe_limit(64 - shift_) && count_ > (mask_ >> 3)))
            grow();
    }

    // Grows at its load limit (see growth.h), or a store opens instead:
    // for the short keys, or for those of 9 to 16 bytes, if more than half
    // the tokens since the last growth were new keys of the kind.
    [[gnu::noinline]] void grow() {
        const int had = 64 - shift_;
        const std::size_t shorts = count_ - long_count_;
        const std::uint64_t tokens = tokens_ - grown_at_tokens_;
        if (!wide_ && had >= growth::store_from_bits) {
            if (!store_closed_ && !store_.is_open() && shorts - grown_at_shorts_ > tokens / 2) {
                open_store();
                return;
            }
            if (!pairs_closed_ && !pairs_.is_open() && pair_count_ - grown_at_pairs_ > tokens / 2) {
                open_pairs();
                return;
            }
        }
        grown_at_shorts_ = shorts, grown_at_pairs_ = pair_count_, grown_at_tokens_ = tokens_;
        double rate = 0; // new keys a byte since the last growth, if known
        if (grown_at_read_ > 0 && input_size_ > input_read_ && input_read_ > grown_at_read_)
            rate = static_cast<double>(count_ - grown_at_count_) / static_cast<double>(input_read_ - grown_at_read_);
        rebuild(growth::grown_bits(had, count_, rate, input_size_ - input_read_), wide_);
    }

    // Moves the short keys to the store, and the long ones to a table
    // sized for them alone.
    void open_store() {
        auto each_short = [this](auto &&f) {
            for (std::size_t i = 0; i <= mask_; ++i)
                if ((slots_[i] & 0xff) != 0)
                    f(slots_[i], hash_word(slots_[i]));
        };
        store_.open(count_ - long_count_, each_short);
        count_ = long_count_;
        rebuild(growth::bits_for(2 * count_, growth::initial_bits), wide_);
    }

    // Moves the keys of 9 to 16 bytes from the arena to their store, and
    // the others to a table sized for them.
    void open_pairs() {
        auto each_pair = [this](auto &&f) {
            arena_.each([&](std::uint64_t, std::string_view key) {
                if (key.size() <= 16)
                    f(pair_of(key), hash_bytes(key_, key.data(), key.size()));
            });
        };
        pairs_.open(pair_count_, each_pair);
        const std::size_t moved = arena_.drop_if([](std::string_view key) { return key.size() <= 16; });
        count_ -= moved, long_count_ -= moved, pair_count_ = 0;
        rebuild(growth::bits_for(2 * count_, growth::initial_bits), false);
    }

    // The slots go to one word each, the keys of 9 to 16 bytes to slots
    // of long keys.
    [[gnu::noinline]] void narrow() { rebuild(growth::bits_for(count_, 64 - shift_), false); }

    // Out of line, as all of the stores' work but add(): inline, the
    // run's loop took 0.7% more instructions on prose, which never opens
    // a store.
    [[gnu::noinline]] void check_store() {
        if (store_.is_open() && store_.crowded())
            close_store();
        if (pairs_.is_open() && pairs_.crowded())
            close_pairs();
    }

    // Takes the store's keys back, for good, into a table sized for as
    // many as it estimates.
    void close_store() {
        SortedStore<std::uint64_t> leaving = std::move(store_);
        store_closed_ = true;
        rebuild(growth::bits_for(count_ + leaving.estimate(), 64 - shift_), wide_);
        count_ += place_all<true, false>(
            [&](auto &&ask) { leaving.each_key([&](std::uint64_t w) { ask(hash_word(w), w, 0); }); });
        if (count_ > limit_) // the estimate was low
            grow();
    }

    // Takes the store's keys of 9 to 16 bytes back into the arena, each
    // once, and into a table sized for as many as it estimates, for good.
    void close_pairs() {
        SortedStore<KeyPair> leaving = std::move(pairs_);
        pairs_closed_ = true;
        rebuild(growth::bits_for(count_ + leaving.estimate(), 64 - shift_), false);
        const std::size_t placed = place_all<false, false>([&](auto &&ask) {
            char bytes[16 + 32] = {}; // the hash reads 16 bytes past the key
            for (PairCursor<SortedStore<KeyPair>> k(&leaving); k.more(); k.pop()) {
                const std::string_view key = pair_bytes(k.peek(), bytes);
                const std::uint64_t h = hash_bytes(key_, key.data(), key.size());
                ask(h, long_slot(h, arena_.add(key)), 0);
            }
        });
        count_ += placed, long_count_ += placed, pair_count_ += placed;
        if (count_ > limit_) // the estimate was low
            grow();
    }

    // The keys, into a table of 2^bits slots, wide or not: the short
    // ones from the old slots, the others from the arena, both read in
    // order.
    void rebuild(int bits, bool wide) {
        grown_at_count_ = count_, grown_at_read_ = input_read_;
        Array<std::uint64_t> old = std::move(slots_);
        const std::size_t old_size = mask_ + 1;
        const bool was_wide = wide_;
        wide_ = wide;
        // With every key in the arena, the old slots have nothing to give,
        // and may go first, unless the new ones are no more: the C library
        // may take a block no larger than one just given back from its
        // heap, which it seldom returns to the system (the burst corpus
        // peaked at 19.2 MiB, not 17.2).
        const bool old_shorts = long_count_ != count_;
        if (!old_shorts && bits + wide_ > 64 - shift_ + was_wide)
            old.reset();
        slots_ = allocate_probed<std::uint64_t>(std::size_t{1} << (bits + wide_));
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        limit_ = limit(bits, wide_);
        auto each = [&](auto &&ask) {
            if (old_shorts && was_wide) {
                for (std::size_t i = 0; i < old_size; ++i)
                    if ((old[2 * i] & 0xff) != 0 && old[2 * i + 1] == 0)
                        ask(hash_word(old[2 * i]), old[2 * i], 0);
            } else if (old_shorts) {
                for (std::size_t i = 0; i < old_size; ++i)
                    if ((old[i] & 0xff) != 0)
                        ask(hash_word(old[i]), old[i], 0);
            }
            old.reset();
            arena_.each([&](std::uint64_t offset, std::string_view key) {
                const std::uint64_t h = hash_bytes(key_, key.data(), key.size());
                if (wide && key.size() <= 16)
                    ask(h, first_word(key), second_word(key));
                else
                    ask(h, long_slot(h, offset), 0);
            });
        };
        if (wide)
            place_all<false, true>(each);
        else
            place_all<false, false>(each);
    }

    // Places the slot words that each(ask) hands to ask(hash, a, b) (b
    // the second word, for wide slots), each `lookahead` keys after its
    // slot was prefetched. Where they may repeat (the store's keys, only
    // with narrow slots), one already in the table is not placed again;
    // else no slot is compared (on 10 MiB, the comparison cost a growth
    // 0.2% to 0.6% more of the run's instructions). Returns how many were
    // placed.
    template <bool may_repeat, bool Wide, typename Each> std::size_t place_all(Each &&each) {
        std::size_t placed = 0;
        struct Item {
            std::uint64_t hash, a, b;
        };
        Delay<Item, lookahead> pending;
        auto place = [&](const Item &k) {
            std::size_t i = k.hash >> shift_;
            for (; slots_[i << Wide] != 0; i = (i + 1) & mask_)
                if (may_repeat && slots_[i << Wide] == k.a)
                    return;
            slots_[i << Wide] = k.a;
            if constexpr (Wide)
                slots_[2 * i + 1] = k.b;
            ++placed;
        };
        each([&](std::uint64_t h, std::uint64_t a, std::uint64_t b) {
            prefetch_for_write(&slots_[(h >> shift_) << Wide]);
            pending.next(place) = {h, a, b};
        });
        pending.drain(place);
        return placed;
    }

    static std::size_t limit(int bits, bool wide) {
        return wide && bits == growth::wide_max_bits ? growth::wide_limit : growth::limit(bits);
    }

    HashKey key_;
    Array<std::uint64_t> slots_;
    int shift_ = 64 - growth::initial_bits;
    std::size_t mask_ = (std::size_t{1} << growth::initial_bits) - 1;
    std::size_t limit_ = limit(growth::initial_bits, true);
    std::size_t count_ = 0, long_count_ = 0;
    std::uint64_t input_size_ = 0, input_read_ = 0;
    std::size_t grown_at_count_ = 0; // keys and bytes read at the last growth
    std::uint64_t grown_at_read_ = 0;
    std::uint64_t tokens_ = 0;       // tokens handled
    std::size_t grown_at_shorts_ = 0; // short keys and tokens at the last growth
    std::uint64_t grown_at_tokens_ = 0;
    Arena arena_;
    SortedStore<std::uint64_t> store_;  // short keys, or
    SortedStore<KeyPair> pairs_;        // keys of 9 to 16 bytes, where nearly all are new
    bool store_closed_ = false, pairs_closed_ = false; // not to be opened again
    std::size_t pair_count_ = 0, grown_at_pairs_ = 0;  // keys of 9 to 16 bytes in the arena
    bool wide_ = true;
};

} // namespace
} // namespace toklist
