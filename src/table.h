// The token table: a set of byte strings with no allocation per token,
// sorted once at the end. Standard library only, with the arena, the
// sorts, the delay ring and the memory of memory.h.

#pragma once

#include "arena.h"
#include "bits.h"
#include "delay.h"
#include "hash.h"
#include "memory.h"
#include "sorts.h"
#include "store.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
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
// Where nearly every token is a new short key, the short keys move to
// the sorted store of store.h, and the table keeps the long ones alone.
//
// Why not std::unordered_set<std::string>: with it (looked up by
// string_view, its keys sorted at the end) the 100 MB prose corpus took
// 6.5 times as long, and 12 million distinct tokens 22 times as long in
// 2.8 times the memory (1064 MB against 376 MB).

// Equal bytes, n of them; both sides must have slack bytes after them.
inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n <= 16)
        return load_le(a) == load_le(b) && load_le(a + n - 8) == load_le(b + n - 8);
    return std::memcmp(a, b, n) == 0;
}

class TokenTable {
  public:
    // How many keys ahead the memory is asked for. Against 8 and 32, 16
    // ran 3 to 8% faster, on prose and on 12 million distinct tokens.
    static constexpr std::size_t lookahead = 16;

    explicit TokenTable(const HashKey &key)
        : key_(key), slots_(allocate<std::uint64_t>(std::size_t{1} << initial_bits, true)) {}

    // A token with its hash and its first eight bytes as a word padded
    // with zero bytes, which for a token of up to eight bytes is its slot
    // word; its slot already asked of the memory: the caller inserts it a
    // few tokens later, once the slot has arrived.
    struct Hashed {
        std::string_view tok;
        std::uint64_t hash, w0;
    };

    [[gnu::always_inline]] Hashed prepare(std::string_view tok) const {
        const std::uint64_t w0 = load_le(tok.data()) & word_masks[std::min<std::size_t>(tok.size(), 16)].first;
        const std::uint64_t h = hash_bytes(key_, tok.data(), tok.size());
        prefetch(&slots_[h >> shift_]);
        return {tok, h, w0};
    }

    // A short key found in its home slot, the one prefetched, costs one
    // comparison; the rest is out of line.
    [[gnu::always_inline]] void insert(const Hashed &t) {
        if (t.tok.size() > 8) {
            insert_long(t);
            return;
        }
        const std::size_t i = t.hash >> shift_;
        if (slots_[i] != t.w0) [[unlikely]]
            insert_short(t, i);
    }

    // The file's size, if known, and how much of it has been read: when
    // it grows, the table may jump towards the size the rest will need.
    // And how many tokens have been handled: the store may be closed.
    void progress(std::uint64_t size, std::uint64_t read, std::uint64_t tokens) {
        input_size_ = size, input_read_ = read, tokens_ = tokens;
        if (store_.is_open()) [[unlikely]]
            check_store();
    }

    // Calls visit(word, length) for every key of up to eight bytes and
    // visit(key) for the others, all in unsigned byte order. The table is
    // used up: the short keys are sorted in place in its slots, or in the
    // store's buckets.
    template <typename Short, typename Long> void each_sorted(Short &&visit_short, Long &&visit_long) {
        // Short keys to the front, as big-endian words: their order as
        // numbers is the order of the keys.
        std::size_t ns = 0;
        for (std::size_t i = 0; i <= mask_; ++i)
            if ((slots_[i] & 0xff) != 0)
                slots_[ns++] = byteswap64(slots_[i]);
        // The free slots serve as the sort's room.
        std::uint64_t *shorts = slots_.get();
        sort_words(shorts, ns, shorts + ns, mask_ + 1 - ns);
        // The rest of the slots go back before the long keys are sorted.
        if (void *fit = std::realloc(slots_.get(), std::max<std::size_t>(ns, 1) * sizeof(std::uint64_t))) {
            (void)slots_.release();
            slots_.reset(static_cast<std::uint64_t *>(fit));
            shorts = slots_.get();
        }

        Array<KeyEntry> longs = allocate<KeyEntry>(long_count_);
        std::size_t nl = 0;
        arena_.each([&](std::uint64_t offset, std::string_view key) { longs[nl++] = {word_at(key, 0), offset}; });
        KeySort<Arena>{arena_}(longs.get(), longs.get() + nl);

        // A short key comes before a long one whose first eight bytes are
        // not below it: equal, it is a prefix of the long one.
        // The sort has left deeper words in the entries: the next long
        // key's first word is taken from the key itself, once.
        std::string_view key;
        std::uint64_t lead = 0;
        std::size_t l = 0;
        auto next_long = [&] {
            if (l < nl)
                key = arena_.at(longs[l].offset), lead = word_at(key, 0);
        };
        auto visit_long_key = [&] {
            visit_long(key);
            if (++l + lookahead < nl)
                prefetch(arena_.address(longs[l + lookahead].offset));
            next_long();
        };
        // A store bucket may hold a key twice, one after the other; the
        // table's slots hold each once.
        auto merge = [&](const std::uint64_t *s, const std::uint64_t *end, bool repeats) {
            for (const std::uint64_t *first = s; s != end; ++s) {
                if (repeats && s != first && *s == s[-1])
                    continue;
                while (l < nl && lead < *s)
                    visit_long_key();
                const std::uint64_t w = byteswap64(*s);
                visit_short(w, static_cast<std::size_t>(71 - std::countl_zero(w)) / 8);
            }
        };
        next_long();
        merge(shorts, shorts + ns, false);
        for (std::size_t b = 0; store_.is_open() && b < SortedStore::buckets; ++b) {
            const auto [first, end] = store_.sorted_bucket(b);
            merge(first, end, true);
        }
        while (l < nl)
            visit_long_key();
    }

  private:
    // 4 Ki slots (32 KiB): the listing finds the short keys by reading
    // every slot, which must cost a small input nothing (from 2 MiB it
    // made a 20-byte test.txt half as slow again).
    static constexpr int initial_bits = 12;
    // With a fresh key, an insert passes 128 full slots at half load, or
    // 1024 at three quarters, only by a chance too small to meet (the
    // longest seen among 12.4 million distinct tokens were 49 and 194).
    // Such a cluster, whatever made it, is broken up by growing early,
    // unless the table is already sparse (an eighth full), which bounds
    // what this can cost in memory.
    static std::size_t probe_limit(int bits) { return bits >= 22 ? 1024 : 128; }

    static constexpr int offset_shift = 8, tag_shift = 48;
    static constexpr std::uint64_t offset_mask = Arena::offset_mask;

    std::uint64_t hash_word(std::uint64_t w) const { return toklist::hash_word(key_, w); }

    // What a long key's slot keeps of its hash. Zero marks a free slot,
    // and the first key in the arena has offset 0: were its hash's 16 low
    // bits zero too, its slot would read as free, and the key would be
    // added anew at every sight and listed as often.
    static std::uint64_t tag(std::uint64_t hash) { return (hash & 0xffff) | 1; }

    static std::uint64_t long_slot(std::uint64_t hash, std::uint64_t offset) {
        return (tag(hash) << tag_shift) | (offset << offset_shift);
    }

    // Once the store is open, the table holds no short key: each comes
    // here, and goes there.
    [[gnu::noinline]] void insert_short(const Hashed &t, std::size_t i) {
        if (store_.is_open()) {
            store_.add(t.w0, t.hash);
            return;
        }
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i];
            if (s == t.w0)
                return;
            if (s == 0) {
                slots_[i] = t.w0;
                added(probes);
                return;
            }
        }
    }

    [[gnu::noinline]] void insert_long(const Hashed &t) {
        const std::uint64_t want = tag(t.hash);
        std::size_t i = t.hash >> shift_;
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i];
            if (s == 0) {
                slots_[i] = long_slot(t.hash, arena_.add(t.tok));
                ++long_count_;
                added(probes);
                return;
            }
            if ((s & 0xff) == 0 && (s >> tag_shift) == want) {
                const std::string_view key = arena_.at((s >> offset_shift) & offset_mask);
                if (key.size() == t.tok.size() && same_bytes(key.data(), t.tok.data(), t.tok.size()))
                    return;
            }
        }
    }

    void added(std::size_t probes) {
        if (++count_ > limit_ || (probes > probe_limit(64 - shift_) && count_ > (mask_ >> 3)))
            grow();
    }

    // Grows at the load limit below, to twice the slots, or further, to
    // what the new keys per byte read since the last growth foretell for
    // the rest of the file, so as not to rebuild the table over and over
    // on a file of mostly distinct tokens. Small tables and the first
    // growth do not jump (one measure is too few), and none goes more than
    // fourfold, so that a file whose new tokens thin out stays near its
    // size. The short keys are rehashed from the old slots, the long ones
    // from the arena, both read in order. Or the store opens instead.
    [[gnu::noinline]] void grow() {
        const int had = 64 - shift_;
        const std::size_t shorts = count_ - long_count_;
        if (!store_closed_ && !store_.is_open() && had >= store_from_bits &&
            shorts - grown_at_shorts_ > (tokens_ - grown_at_tokens_) / 2) {
            open_store();
            return;
        }
        grown_at_shorts_ = shorts, grown_at_tokens_ = tokens_;
        int bits = had + 1;
        if (had >= jump_from_bits && grown_at_read_ > 0 && input_size_ > input_read_ && input_read_ > grown_at_read_) {
            const double rate = static_cast<double>(count_ - grown_at_count_) /
                                static_cast<double>(input_read_ - grown_at_read_);
            const double expected = static_cast<double>(count_) + rate * static_cast<double>(input_size_ - input_read_);
            // Aimed at seven eighths full: a forecast a little high must
            // not double the table; a little low costs a growth more.
            while (bits < had + 2 && bits < max_jump_bits &&
                   static_cast<double>(std::size_t{7} << (bits - 3)) < expected)
                ++bits;
        }
        rebuild(bits);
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
        int bits = initial_bits;
        while (limit(bits) < 2 * count_)
            ++bits;
        rebuild(bits);
    }

    // Out of line, as all of the store's work but add(): inline, the
    // run's loop took 0.7% more instructions on prose, which never opens
    // the store.
    [[gnu::noinline]] void check_store() {
        if (store_.crowded())
            close_store();
    }

    // Takes the store's keys back, for good, into a table sized for as
    // many as it estimates.
    void close_store() {
        SortedStore leaving = std::move(store_);
        store_closed_ = true;
        int bits = 64 - shift_;
        while (limit(bits) < count_ + leaving.estimate())
            ++bits;
        rebuild(bits);
        count_ += place_all<true>([&](auto &&ask) { leaving.each_key([&](std::uint64_t w) { ask(hash_word(w), w); }); });
        if (count_ > limit_) // the estimate was low
            grow();
    }

    // The keys, into a table of 2^bits slots.
    void rebuild(int bits) {
        grown_at_count_ = count_, grown_at_read_ = input_read_;
        Array<std::uint64_t> old = std::move(slots_);
        const std::size_t old_size = mask_ + 1;
        if (long_count_ == count_) // every key is in the arena: the old slots may go first
            old.reset();
        slots_ = allocate<std::uint64_t>(std::size_t{1} << bits, true);
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        limit_ = limit(bits);
        place_all<false>([&](auto &&ask) {
            for (std::size_t i = 0; old && i < old_size; ++i)
                if ((old[i] & 0xff) != 0)
                    ask(hash_word(old[i]), old[i]);
            old.reset();
            arena_.each([&](std::uint64_t offset, std::string_view key) {
                const std::uint64_t h = hash_bytes(key_, key.data(), key.size());
                ask(h, long_slot(h, offset));
            });
        });
    }

    // Places the slot words that each(ask) hands to ask(hash, slot), each
    // `lookahead` keys after its slot was prefetched. Where they may
    // repeat (the store's keys), one already in the table is not placed
    // again; else no slot is compared (on 10 MiB, the comparison cost a
    // growth 0.2% to 0.6% more of the run's instructions). Returns how
    // many were placed.
    template <bool may_repeat, typename Each> std::size_t place_all(Each &&each) {
        std::size_t placed = 0;
        Delay<std::pair<std::uint64_t, std::uint64_t>, lookahead> pending; // hash, slot
        auto place = [&](const std::pair<std::uint64_t, std::uint64_t> &k) {
            std::size_t i = k.first >> shift_;
            for (; slots_[i] != 0; i = (i + 1) & mask_)
                if (may_repeat && slots_[i] == k.second)
                    return;
            slots_[i] = k.second;
            ++placed;
        };
        each([&](std::uint64_t h, std::uint64_t slot) {
            prefetch_for_write(&slots_[h >> shift_]);
            pending.next(place) = {h, slot};
        });
        pending.drain(place);
        return placed;
    }

    // Tables below 8 MiB only double: their rebuilds cost little, and the
    // rate of new tokens early in a file foretells too much for text, whose
    // vocabulary comes early (prose grew to 12 MiB for 50,000 words).
    // No jump goes past 2^27 slots (1 GiB).
    static constexpr int jump_from_bits = 20, max_jump_bits = 27;

    // The short keys go to the sorted store at a growth of a table of
    // 2^20 slots or more (half a million keys), if more than half the
    // tokens since the growth before were new short keys: on 100 MiB of
    // 12 million distinct short keys that ran in 0.88 of the time of a
    // store opened from 2^21 slots (9 pairs), and a burst of fewer new
    // keys than half a million (the benchmark's has 400,000) never opens
    // it. The tests' build opens it at the first growth.
#ifdef TOKLIST_SMALL_STORE
    static constexpr int store_from_bits = initial_bits;
#else
    static constexpr int store_from_bits = 20;
#endif

    // Keys a table of 2^bits slots takes before it grows. Below 2 MiB, a
    // quarter: short probes cost less than the memory there (with half,
    // prose of a 50,000-word vocabulary ran a fifth slower in a table half
    // the size). From 2 MiB, half, where linear probing stays short; from 32 MiB
    // up three quarters, which saves a third of the memory of a large
    // table, and of the zeroing of its pages, for somewhat longer probes.
    static std::size_t limit(int bits) {
        const std::size_t slots = std::size_t{1} << bits;
        return bits >= 22 ? slots / 4 * 3 : bits >= 18 ? slots / 2 : slots / 4;
    }

    HashKey key_;
    Array<std::uint64_t> slots_;
    int shift_ = 64 - initial_bits;
    std::size_t mask_ = (std::size_t{1} << initial_bits) - 1;
    std::size_t limit_ = limit(initial_bits);
    std::size_t count_ = 0, long_count_ = 0;
    std::uint64_t input_size_ = 0, input_read_ = 0;
    std::size_t grown_at_count_ = 0; // keys and bytes read at the last growth
    std::uint64_t grown_at_read_ = 0;
    std::uint64_t tokens_ = 0;       // tokens handled
    std::size_t grown_at_shorts_ = 0; // short keys and tokens at the last growth
    std::uint64_t grown_at_tokens_ = 0;
    Arena arena_;
    SortedStore store_;
    bool store_closed_ = false; // not to be opened again
};

} // namespace
} // namespace toklist
