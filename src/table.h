// The token table: a set of byte strings with no allocation per token,
// sorted once at the end. It routes each key to where it is kept (the
// slots, the arena, a sorted store), acts on the growth policy's
// decisions, and opens the stores. Standard library only.

#pragma once

#include "arena.h"
#include "growth.h"
#include "hash.h"
#include "slot.h"
#include "slots.h"
#include "store.h"
#include "tiny_set.h"
#include "words.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace toklist {
namespace {

// Where a key lives, by its length and by what has opened:
//
//   bytes    wide slots (the start)  narrow slots          its store open
//   1-3      its slot                its slot (1)          the short keys' store,
//                                                          or the tiny set (1)
//   4-8      its slot                its slot              the short keys' store
//   9-16     its slot's two words,   the arena, its slot   the pair store (its
//            and the arena           naming it             arena copy dropped)
//   17-24    the arena               the arena             the trio store
//   25-999   the arena               the arena             (no store)
//
//   (1) Once the table holds many keys of up to three bytes, or the short
//       keys' store takes many tokens of them, each new one goes to the
//       tiny set (tiny_set.h); those in the slots stay there.
//
// A key in its slot is found with one comparison (two if wide), no other
// memory touched. The stores open for good once a table past the cache
// would grow for their keys (growth.h). Counted: keys_in_slots_, of them
// keys_in_arena_, of those pairs_in_arena_ and trios_in_arena_, and
// tiny_in_slots_; each store counts its own, stored_ the tokens the
// stores took: none is the number of distinct keys. Listed (listing.h)
// from the slots' short keys sorted in place, the arena's by KeySort, the
// stores' buckets and the tiny set's bits, each key once. Not
// std::unordered_set<std::string>: a node and a string a key, a pointer
// chased a lookup, many times as long and far more memory
// (docs/measurements.md).
class TokenTable {
  public:
    static constexpr std::size_t lookahead = Slots::lookahead;
    using View = Slots::View;

    explicit TokenTable(const HashKey &key) : key_(key) {}

    View view() const {
        View v = slots_.view(key_);
        v.tiny = tiny_.bits();
        // The tiny set's keys that the slots hold are not looked up there
        // once it is open (see Slots::ahead_from_keys).
        v.ahead = keys_in_slots_ - (tiny_.is_open() ? tiny_in_slots_ : 0) >= Slots::ahead_from_keys;
        return v;
    }

    // What find_or_add() did: the tiny set or a store took the token; it
    // was found among the arena's keys; the slots found or added it.
    enum class Took { aside, found_long, to_slots };

    // A token that the view (of form F) does not hold, with what ask()
    // found: taken by the tiny set or an open store, the view kept; with
    // Look (narrow, no store open), found among the arena's keys, the view
    // kept; else found or added in the slots, and `view` taken again.
    // Inline; what changes the table is a call, so the echo keeps its
    // registers.
    template <Form F, bool Look>
    [[gnu::always_inline]] Took find_or_add(View &view, std::string_view tok, const View::Asked &a) {
        constexpr bool Wide = F == Form::wide;
        if (add_aside<Wide>(tok, a))
            return Took::aside;
        std::size_t at = unlooked;
        if constexpr (Look)
            if (in_arena<Wide>(tok)) {
                at = find_long<Wide>(view, tok, a);
                if (at == View::found)
                    return Took::found_long;
            }
        add_to_slots<Wide>(tok, a, at);
        view = this->view();
        return Took::to_slots;
    }

    // Whether a token is kept in the arena, not in its slot.
    template <bool Wide> static bool in_arena(std::string_view tok) { return tok.size() > (Wide ? 16 : 8); }

    // Whether the slots are wide; View, add_aside() and add_to_slots()
    // must be told. It changes only in progress().
    bool wide() const { return slots_.wide(); }

    // The form of the lookups, for View. The tiny set may open in
    // add_to_slots(), but the narrow form finds its keys too (by
    // add_aside()), until the block.
    Form form() const { return slots_.wide() ? Form::wide : tiny_.is_open() ? Form::tiny : Form::narrow; }

    // Once a block: the file's size, if known, and how much of it has been
    // read, for the growth's forecast; how many tokens have been handled,
    // for the stores; and the size of the block about to be split, which
    // may make the slots go narrow.
    void progress(std::uint64_t size, std::uint64_t read, std::uint64_t tokens, std::size_t block) {
        growth_.progress(size, read, tokens);
        if (stores_open()) [[unlikely]]
            look_at_stores();
        if (store_.is_open() && !tiny_.is_open()) [[unlikely]]
            look_at_tiny_stored();
        if (growth::must_narrow(slots_.wide(), keys_in_slots_, block, keys_in_arena_ - pairs_in_arena_)) [[unlikely]]
            narrow();
    }

    // Whether any store is open: the echo then leaves out its look into
    // the arena (see find_long()).
    bool stores_open() const { return store_.is_open() || pairs_.is_open() || trios_.is_open(); }

    // Which stores are open: for the tests.
    bool store_open() const { return store_.is_open(); }
    bool pairs_open() const { return pairs_.is_open(); }
    bool trios_open() const { return trios_.is_open(); }
    // How many times a store's bucket was made distinct: for the tests.
    std::size_t made_distinct() const {
        return store_.made_distinct() + pairs_.made_distinct() + trios_.made_distinct();
    }
    // Whether the slots were let fill past their load limit: for the tests.
    bool filled() const { return limit_ != growth::limit(slots_.bits(), slots_.wide()); }

    // The keys, ready to be listed: the short keys sorted, the rest as the
    // listing takes them (see list_in_order in listing.h).
    struct Keys {
        const Arena &arena;
        std::size_t long_count;
        const std::uint64_t *shorts; // big-endian words, sorted
        std::size_t short_count;
        SortedStore<ShortKeys> *store; // or null
        SortedStore<PairKeys> *pairs;  // or null
        SortedStore<TrioKeys> *trios;  // or null
        const TinySet *tiny;           // or null; keys the others may hold too
        KeyEntry *long_room;           // or null: room for long_count entries
    };

    // The table is used up.
    Keys finish() {
        const Slots::Sorted s = slots_.sort_shorts(keys_in_arena_ * words_per_entry);
        return {arena_,
                keys_in_arena_,
                s.shorts,
                s.count,
                store_.is_open() ? &store_ : nullptr,
                pairs_.is_open() ? &pairs_ : nullptr,
                trios_.is_open() ? &trios_ : nullptr,
                tiny_.is_open() ? &tiny_ : nullptr,
                reinterpret_cast<KeyEntry *>(s.room)};
    }

  private:
    // find_or_add's first step: a token the tiny set or an open store
    // takes, added there, and true. Neither changes the slots or the view,
    // which reads the tiny set's bits: a call and a new view at each token
    // cost an input nearly all new to a store both. The stores open only
    // with narrow slots. (Counted first: after the store's add, which may
    // flush, the count kept `this` in a saved register on every path.)
    template <bool Wide> [[gnu::always_inline]] bool add_aside(std::string_view tok, const View::Asked &a) {
        const std::size_t n = tok.size();
        if (n <= TinySet::most_bytes && tiny_.is_open()) {
            tiny_.add(a.first);
            return true;
        }
        if constexpr (!Wide) {
            if (n > 8 && n <= 16 && pairs_.is_open()) {
                ++stored_;
                pairs_.add(pair_of(tok), a.hash);
                return true;
            }
            if (n > 16 && n <= 24 && trios_.is_open()) {
                ++stored_;
                trios_.add(trio_of(tok), a.hash);
                return true;
            }
            if (n <= 8 && store_.is_open()) {
                ++stored_, tiny_stored_ += n <= TinySet::most_bytes;
                store_.add(a.first, a.hash);
                return true;
            }
        }
        return false;
    }

    // A token kept in the arena: as View::find_long(), `View::found` if it
    // is a key already. Inline in the echo's narrow form: most such tokens
    // of text repeat a key, and a call and a new view cost each more than
    // the look. (In the other forms, and while a store is open, such
    // tokens are few, or the store's, and the look's code cost the others.)
    template <bool Wide>
    [[gnu::always_inline]] std::size_t find_long(const View &v, std::string_view tok, const View::Asked &a) const {
        return v.find_long<Wide>(a, [&](std::uint64_t offset) {
            const std::string_view key = arena_.at(offset);
            return key.size() == tok.size() && same_bytes(key.data(), tok.data(), tok.size());
        });
    }

    // A token found in the slots or added to them; one kept in the arena
    // at `at`, the slot find_long() gave, or, `unlooked`, wherever it is
    // found to go. The view must then be taken again.
    static constexpr std::size_t unlooked = View::found - 1;
    template <bool Wide>
    [[gnu::noinline]] void add_to_slots(std::string_view tok, const View::Asked &a, std::size_t at = unlooked) {
        if (!in_arena<Wide>(tok)) {
            insert_short<Wide>(tok, a);
            return;
        }
        if (at == unlooked)
            at = find_long<Wide>(view(), tok, a);
        if (at != View::found)
            add_long<Wide>(tok, a.hash, at);
    }

    std::uint64_t hash_word(std::uint64_t w) const { return toklist::hash_word(key_, w); }

    template <bool Wide> [[gnu::noinline]] void insert_short(std::string_view tok, const View::Asked &a) {
        const Slots::Inserted r = slots_.insert_short<Wide>(a.hash, a.first, a.second);
        if (!r.added)
            return;
        if (Wide && a.second != 0) // in the arena too, for the listing and the narrow form
            arena_.add(tok), ++keys_in_arena_, ++pairs_in_arena_;
        tiny_in_slots_ += TinySet::is_tiny(a.first);
        added(r.probes);
    }

    template <bool Wide> void add_long(std::string_view tok, std::uint64_t hash, std::size_t at) {
        const std::size_t probes = slots_.put_long<Wide>(at, hash, arena_.add(tok));
        ++keys_in_arena_;
        pairs_in_arena_ += tok.size() <= 16;
        trios_in_arena_ += tok.size() > 16 && tok.size() <= 24;
        added(probes);
    }

    void added(std::size_t probes) {
        if (growth::must_grow(++keys_in_slots_, limit_, probes, slots_.bits()))
            grow();
    }

    // At the load limit: grows, or a store opens instead; and the tiny
    // set may open beside either, where the slots are narrow.
    [[gnu::noinline]] void grow() {
        if (!slots_.wide())
            maybe_open_tiny();
        const growth::Decision d = growth_.at_limit({.bits = slots_.bits(),
                                                     .wide = slots_.wide(),
                                                     .store_may_open = !store_.is_open(),
                                                     .pairs_may_open = !pairs_.is_open(),
                                                     .trios_may_open = !trios_.is_open(),
                                                     .may_fill = !filled(),
                                                     .keys = keys_in_slots_,
                                                     .shorts = keys_in_slots_ - keys_in_arena_,
                                                     .pairs = pairs_in_arena_,
                                                     .trios = trios_in_arena_,
                                                     .stored = stored_});
        if (d.step == growth::Step::open_store)
            open_store();
        else if (d.step == growth::Step::open_pairs)
            open_pairs();
        else if (d.step == growth::Step::open_trios)
            open_trios();
        else if (d.step == growth::Step::fill)
            limit_ = growth::filled_limit(d.bits);
        else
            rebuild(d.bits, slots_.wide());
    }

    // Moves the short keys to the store, and the long ones to a table
    // sized for them alone.
    void open_store() {
        store_.open(keys_in_slots_ - keys_in_arena_,
                    [this](auto &&f) { slots_.each_short([&](std::uint64_t w) { f(w, hash_word(w)); }); });
        keys_in_slots_ = keys_in_arena_, tiny_in_slots_ = 0, store_added_ = store_.added();
        rebuild(growth::bits_for(2 * keys_in_slots_, growth::initial_bits), slots_.wide());
    }

    // Moves the keys of 9 to 16 bytes from the arena to their store, and
    // the others to a table sized for them.
    void open_pairs() {
        move_to_store(pairs_, pairs_in_arena_, 9, 16, [](std::string_view key) { return pair_of(key); });
    }

    // The same of the keys of 17 to 24 bytes.
    void open_trios() {
        move_to_store(trios_, trios_in_arena_, 17, 24, [](std::string_view key) { return trio_of(key); });
    }

    // The arena's keys of `least` to `most` bytes, `count` of them, as
    // key_of(key), to `store`, which opens with them; the others to a
    // table sized for them.
    template <typename Store, typename KeyOf>
    void move_to_store(Store &store, std::size_t &count, std::size_t least, std::size_t most, const KeyOf &key_of) {
        auto moves = [=](std::string_view key) { return key.size() >= least && key.size() <= most; };
        store.open(count, [&](auto &&f) {
            arena_.each([&](std::uint64_t, std::string_view key) {
                if (moves(key))
                    f(key_of(key), hash_bytes(key_, key.data(), key.size()));
            });
        });
        const std::size_t moved = arena_.drop_if(moves);
        keys_in_slots_ -= moved, keys_in_arena_ -= moved, count = 0;
        if (keys_in_arena_ == 0) // nothing the arena holds is listed now: its memory goes back
            arena_.clear();
        rebuild(growth::bits_for(2 * keys_in_slots_, growth::initial_bits), false);
    }

    // The tiny set, if the table has taken enough keys for it, takes a
    // copy of the table's keys of up to three bytes and every such key
    // from now on.
    void maybe_open_tiny() {
        if (tiny_.is_open() || !growth::must_open_tiny(tiny_in_slots_))
            return;
        tiny_.open();
        slots_.each_short([&](std::uint64_t w) {
            if (TinySet::is_tiny(w))
                tiny_.add(w);
        });
    }

    // Once a block, with the short keys' store open and the tiny set not:
    // where many of the tokens the store took since the last block were of
    // up to three bytes, the tiny set opens. Such keys are few and come
    // again and again, and the store would keep every repeat until its
    // bucket is made distinct; the tiny set finds each repeat in its bits.
    // It starts empty (the store has the keys), and takes each key at its
    // next token.
    [[gnu::noinline]] void look_at_tiny_stored() {
        const std::uint64_t added = store_.added();
        if (growth::tiny_set_for_store(tiny_stored_, added - store_added_))
            tiny_.open();
        tiny_stored_ = 0, store_added_ = added;
    }

    // The slots go to one word each, the keys of 9 to 16 bytes to slots
    // of long keys.
    [[gnu::noinline]] void narrow() {
        rebuild(growth::bits_for(keys_in_slots_, slots_.bits()), false);
        maybe_open_tiny();
    }

    // Out of line, as all of the stores' work but add(): inline, it would
    // take registers from the run's loop on inputs that never open a store.
    [[gnu::noinline]] void look_at_stores() {
        if (store_.is_open())
            store_.look();
        if (pairs_.is_open())
            pairs_.look();
        if (trios_.is_open())
            trios_.look();
    }

    // The keys, into a table of 2^bits slots, wide or not: the short
    // ones from the old slots, the others from the arena, both read in
    // order.
    void rebuild(int bits, bool wide) {
        growth_.rebuilt(keys_in_slots_);
        slots_.rebuild(bits, wide, keys_in_arena_ != keys_in_slots_, [this](std::uint64_t w) { return hash_word(w); },
                       [&](auto &&ask) {
                           arena_.each([&](std::uint64_t offset, std::string_view key) {
                               const std::uint64_t h = hash_bytes(key_, key.data(), key.size());
                               if (wide && key.size() <= 16)
                                   ask(h, first_word(key), second_word(key));
                               else
                                   ask(h, long_slot(h, offset), 0);
                           });
                       });
        limit_ = growth::limit(bits, wide);
    }

    HashKey key_;
    Slots slots_;
    std::size_t limit_ = growth::limit(growth::initial_bits, true);
    std::size_t keys_in_slots_ = 0;  // every key the slots hold (not those of the stores or the tiny set)
    std::size_t keys_in_arena_ = 0;  // of them, those kept in the arena
    std::size_t pairs_in_arena_ = 0; // and of those, the keys of 9 to 16 bytes
    std::size_t trios_in_arena_ = 0; // and of 17 to 24
    std::size_t tiny_in_slots_ = 0;  // keys of up to three bytes in the slots
    std::uint64_t stored_ = 0;       // tokens the stores took
    std::uint64_t store_added_ = 0;  // the short keys' store's added() at the last block,
    std::uint64_t tiny_stored_ = 0;  // and of the tokens it took since, those of up to three bytes
    growth::Growth growth_;
    Arena arena_;
    SortedStore<ShortKeys> store_; // short keys, where they come often enough
    SortedStore<PairKeys> pairs_;  // keys of 9 to 16 bytes, where the table is past the cache
    SortedStore<TrioKeys> trios_;  // keys of 17 to 24 bytes, likewise
    TinySet tiny_;                 // keys of up to three bytes, where there are many
};

} // namespace
} // namespace toklist
