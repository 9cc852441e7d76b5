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

// A key of up to eight bytes lives in its slot itself, and a lookup is
// one comparison with no other memory touched. Longer keys live in the
// arena, in the order first seen, their slots naming them. While the
// table is small its slots are wide, and a key of 9 to 16 bytes is in its
// slot too (slot.h). Once a table past the cache would grow for keys of
// 9 to 16 bytes, or of 17 to 24, or for keys of up to eight bytes that
// come often enough, those keys move to a sorted store of their own
// (store.h: the pairs', the trios', the short keys'), for good, while the
// table keeps the others. Once the table holds
// many keys of up to three bytes, every new one goes to a bitmap of them
// all (tiny_set.h); those it held stay, for the echo to find.
//
// Why not std::unordered_set<std::string>: a node and a string for every
// key, and a pointer chased at every lookup, took many times as long and
// far more memory (docs/measurements.md).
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
        v.ahead = count_ - (tiny_.is_open() ? tiny_count_ : 0) >= Slots::ahead_from_keys;
        return v;
    }

    // What find_or_add() did with a token: the tiny set or an open store
    // took it; it was found among the arena's keys; or the slots found or
    // added it.
    enum class Took { aside, found_long, to_slots };

    // A token that the view does not hold, with what ask() found of it:
    // taken by the tiny set or an open store (add_aside) with the view
    // kept; with Look, found among the arena's keys (find_long), the view
    // kept; else found or added in the slots (add_to_slots), and `view`
    // looked up again, as the slots may have changed. F is the view's
    // form, as in View::holds(). Look is for the echo's narrow form with
    // no store open (see find_long). Inline: the parts that change the
    // table are calls, so that the echo's loop keeps its registers.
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
        if (growth::must_narrow(slots_.wide(), count_, block, long_count_ - pair_count_)) [[unlikely]]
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
        const Slots::Sorted s = slots_.sort_shorts(long_count_ * words_per_entry);
        return {arena_,
                long_count_,
                s.shorts,
                s.count,
                store_.is_open() ? &store_ : nullptr,
                pairs_.is_open() ? &pairs_ : nullptr,
                trios_.is_open() ? &trios_ : nullptr,
                tiny_.is_open() ? &tiny_ : nullptr,
                reinterpret_cast<KeyEntry *>(s.room)};
    }

  private:
    // A token that the view does not hold, with what ask() found of it
    // (Wide is the table's wide(), as in View::holds()), if the tiny set
    // or an open store takes it: added there, and true. The slots and the
    // view do not change (the view reads the tiny set's bits), so the echo
    // keeps its view: where add_to_slots() is a call after which the view
    // is looked up again, an input of which nearly every token is new to a
    // store paid both at every token. The stores open only with narrow
    // slots, and then take every key of their kind but those of the tiny
    // set, where it is open. (Counted first: after the store's add, which
    // may call its flush, the count kept `this` in a saved register on
    // every path.)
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

    // Such a token that add_aside() did not take, kept in the arena: as
    // View::find_long(), `View::found` if it is a key already. For the
    // echo's narrow form, inline, with the view kept: most such tokens of
    // text repeat a key, and a call, then the view looked up again, cost
    // each of them more than the look itself, once the key's line has
    // come. (In the other forms, and while a store is open, such tokens
    // are few, or the store's, and the code of the look in their loops
    // cost the others.)
    template <bool Wide>
    [[gnu::always_inline]] std::size_t find_long(const View &v, std::string_view tok, const View::Asked &a) const {
        return v.find_long<Wide>(a, [&](std::uint64_t offset) {
            const std::string_view key = arena_.at(offset);
            return key.size() == tok.size() && same_bytes(key.data(), tok.data(), tok.size());
        });
    }

    // Such a token that add_aside() did not take, nor find_long() find:
    // found in the slots or added to them, a token kept in the arena at
    // `at`, the slot that find_long() gave, or where the caller has not
    // looked (`unlooked`), wherever it is found to go. The view must then
    // be looked up again.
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
            arena_.add(tok), ++long_count_, ++pair_count_;
        tiny_count_ += TinySet::is_tiny(a.first);
        added(r.probes);
    }

    template <bool Wide> void add_long(std::string_view tok, std::uint64_t hash, std::size_t at) {
        const std::size_t probes = slots_.put_long<Wide>(at, hash, arena_.add(tok));
        ++long_count_;
        pair_count_ += tok.size() <= 16;
        trio_count_ += tok.size() > 16 && tok.size() <= 24;
        added(probes);
    }

    void added(std::size_t probes) {
        if (growth::must_grow(++count_, limit_, probes, slots_.bits()))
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
                                                     .keys = count_,
                                                     .shorts = count_ - long_count_,
                                                     .pairs = pair_count_,
                                                     .trios = trio_count_,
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
        store_.open(count_ - long_count_,
                    [this](auto &&f) { slots_.each_short([&](std::uint64_t w) { f(w, hash_word(w)); }); });
        count_ = long_count_, tiny_count_ = 0, store_added_ = store_.added();
        rebuild(growth::bits_for(2 * count_, growth::initial_bits), slots_.wide());
    }

    // Moves the keys of 9 to 16 bytes from the arena to their store, and
    // the others to a table sized for them.
    void open_pairs() {
        move_to_store(pairs_, pair_count_, 9, 16, [](std::string_view key) { return pair_of(key); });
    }

    // The same of the keys of 17 to 24 bytes.
    void open_trios() {
        move_to_store(trios_, trio_count_, 17, 24, [](std::string_view key) { return trio_of(key); });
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
        count_ -= moved, long_count_ -= moved, count = 0;
        if (long_count_ == 0) // nothing the arena holds is listed now: its memory goes back
            arena_.clear();
        rebuild(growth::bits_for(2 * count_, growth::initial_bits), false);
    }

    // The tiny set, if the table has taken enough keys for it, takes a
    // copy of the table's keys of up to three bytes and every such key
    // from now on.
    void maybe_open_tiny() {
        if (tiny_.is_open() || !growth::must_open_tiny(tiny_count_))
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
        rebuild(growth::bits_for(count_, slots_.bits()), false);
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
        growth_.rebuilt(count_);
        slots_.rebuild(bits, wide, long_count_ != count_, [this](std::uint64_t w) { return hash_word(w); },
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
    std::size_t count_ = 0, long_count_ = 0; // keys in the slots, and of them those in the arena
    std::size_t pair_count_ = 0;             // keys of 9 to 16 bytes in the arena
    std::size_t trio_count_ = 0;             // and of 17 to 24
    std::size_t tiny_count_ = 0;             // keys of up to three bytes in the slots
    std::uint64_t stored_ = 0;               // tokens the stores took
    std::uint64_t store_added_ = 0;          // the short keys' store's added() at the last block,
    std::uint64_t tiny_stored_ = 0;          // and of the tokens it took since, those of up to three bytes
    growth::Growth growth_;
    Arena arena_;
    SortedStore<ShortKeys> store_; // short keys, where they come often enough
    SortedStore<PairKeys> pairs_;  // keys of 9 to 16 bytes, where the table is past the cache
    SortedStore<TrioKeys> trios_;  // keys of 17 to 24 bytes, likewise
    TinySet tiny_;                 // keys of up to three bytes, where there are many
};

} // namespace
} // namespace toklist
