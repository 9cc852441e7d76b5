// The token table's growth policy: how full it may grow, how far it
// grows, when a store opens instead and when the slots go narrow. Each
// decision is a function of counts alone; Growth keeps the counts it is
// made from. Standard library only.

#pragma once

#include "tuning.h"

#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {
namespace growth {

// The table starts with 2^initial_bits slots, wide (32 KiB). The listing
// finds the short keys by reading every slot, which must cost a small
// input nothing: a start of megabytes made a 20-byte test.txt much
// slower.
using tuning::initial_bits;

// Keys a table of 2^bits slots takes before it grows. Below 2 MiB, a
// quarter: short probes cost less than the memory there (at half, prose
// of a common vocabulary ran markedly slower in a table half the size).
// From 2 MiB, half, where linear probing stays short; from 32 MiB up
// three quarters, which saves a third of the memory of a large table,
// and of the zeroing of its pages, for somewhat longer probes.
constexpr std::size_t limit(int bits) {
    const std::size_t slots = std::size_t{1} << bits;
    return bits >= tuning::three_quarters_from_bits ? slots / 4 * 3
           : bits >= tuning::half_load_from_bits    ? slots / 2
                                                    : slots / 4;
}

// The bits of the smallest table, of 2^from slots or more, that takes
// `keys` keys before it grows.
constexpr int bits_for(std::size_t keys, int from) {
    while (limit(from) < keys)
        ++from;
    return from;
}

// With a fresh key, an insert passes 128 full slots at half load, or
// 1024 at three quarters, only by a chance too small to meet (the
// longest runs seen among millions of distinct tokens are a small part
// of these). Such a cluster, whatever made it, is broken up by growing
// early, unless the table is already sparse (an eighth full), which
// bounds what this can cost in memory.
constexpr std::size_t probe_limit(int bits) {
    return bits >= tuning::three_quarters_from_bits ? tuning::probe_limit_three_quarters : tuning::probe_limit;
}

// Tables below 4 MiB only double: their rebuilds cost little, and the
// rate of new tokens early in a file foretells too much for text, whose
// vocabulary comes early. From 2^19 slots, skipping a table of twice the
// size saves the first touch of its pages, which costs more than the
// rebuild itself. No jump goes past 2^27 slots (1 GiB).
using tuning::jump_from_bits, tuning::max_jump_bits;

// The slots of a table that grows from 2^had: twice as many, or more,
// as the keys per byte read since the last growth (`rate`) foretell for
// the `left` bytes of the file, so as not to rebuild the table over and
// over on a file of mostly distinct tokens. Small tables and the first
// growth do not jump (one measure is too few), and none goes more than
// fourfold, so that a file whose new tokens thin out stays near its size.
inline int grown_bits(int had, std::size_t keys, double rate, std::uint64_t left) {
    int bits = had + 1;
    if (had < jump_from_bits || rate <= 0)
        return bits;
    const double expected = static_cast<double>(keys) + rate * static_cast<double>(left);
    // Aimed at seven eighths full: a forecast a little high must not
    // double the table; a little low costs a growth more.
    while (bits < had + 2 && bits < max_jump_bits && static_cast<double>(std::size_t{7} << (bits - 3)) < expected)
        ++bits;
    return bits;
}

// A store may open at a growth of a table of 2^store_from_bits slots or
// more (half a million keys), past the cache, instead of the growth. The
// keys of 9 to 16 bytes open theirs where they are most of the keys the
// table took since the growth before, whatever the share of tokens new:
// past the cache, each repeat of such a key costs the table a read of
// its bytes in the arena after its slot, which the store, appending it
// and making its bucket distinct in the cache, does not pay. Most of the
// keys, or the store's own memory (its buckets' first chunks, its
// scratch) would be spent on a few of them among many longer keys
// (random bytes). For those of up to eight bytes, whose repeats the table
// answers in their slots, the store opens where more than an eighth of
// the tokens the table took since were new keys of theirs: there the two
// cost about the same (docs/measurements.md), so that the switch makes no
// step.
//
// The table keeps its keys of 9 to 16 bytes in its slots, two words a
// slot, up to 2^wide_max_bits slots (4 MiB): a vocabulary of prose fits,
// and is found with no look into the arena. Past that, a table of two
// words a slot would cost more memory than the arena saves, and the
// slots go to one word each, those keys to the arena.
constexpr int store_from_bits = tuning::sizes.store_from_bits, wide_max_bits = tuning::sizes.wide_max_bits;
using tuning::short_share; // the short keys' store opens past one new in short_share tokens

// The keys a table of two words a slot takes: within a block it does not
// grow past 2^wide_max_bits slots, but fills up to seven eighths; at the
// start of a block it goes to one word a slot unless a whole block of new
// keys would still fit.
constexpr std::size_t wide_limit = (std::size_t{1} << wide_max_bits) / 8 * 7;

constexpr std::size_t limit(int bits, bool wide) { return wide && bits == wide_max_bits ? wide_limit : limit(bits); }

// Distinct tokens a block of n bytes can hold, at most: those of three
// bytes or more with what ends them, and fewer than 1024 shorter ones
// (a token of two bytes with nothing after it ends a line or a chunk).
constexpr std::size_t most_new_keys(std::size_t n) { return n / 3 + 1024; }

// Whether the tiny set (2 MiB) opens, when the slots go narrow or at a
// growth of narrow ones, in a table that has taken so many keys of up to
// three bytes: with 2^16 of them, the table's slots for them already cost
// a few MiB, and more would cost a table larger than the cache. Hardly
// any text has so many.
constexpr std::size_t tiny_from_keys = tuning::sizes.tiny_from_keys;
constexpr bool must_open_tiny(std::size_t tiny_keys) { return tiny_keys >= tiny_from_keys; }

// Whether the tiny set opens beside the short keys' store, which took
// `stored` tokens since the last block, `tiny` of them of up to three
// bytes: where more than one in tiny_store_share were. The tiny form's
// loop costs the other tokens a little more; the two ways cost about the
// same where one token in seven was of a few tiny keys among new keys of
// six bytes (docs/measurements.md), and at two in five the tiny set took
// 0.80 of the time.
using tuning::tiny_store_share;
constexpr bool tiny_set_for_store(std::uint64_t tiny, std::uint64_t stored) { return tiny * tiny_store_share > stored; }

// Whether a table of 2^bits slots, `keys` of them full, must grow after
// an insert that passed `probes` full slots: past its load limit, or
// after a probe too long in a table not sparse.
constexpr bool must_grow(std::size_t keys, std::size_t load_limit, std::size_t probes, int bits) {
    return keys > load_limit || (probes > probe_limit(bits) && keys > ((std::size_t{1} << bits) - 1) >> 3);
}

// Whether wide slots must go narrow before a block of n bytes is split,
// `keys` in them, `longer` of those of over 16 bytes: where a block of new
// keys might pass their limit, or where such keys are most of them. A
// wide slot finds a key of 9 to 16 bytes with no look into the arena and
// costs every key twice the slot: a key of over 16 bytes gains nothing
// for it (random bytes, nearly all of whose keys are longer), and the
// echo's look into the arena is inline in narrow slots alone.
constexpr bool must_narrow(bool wide, std::size_t keys, std::size_t n, std::size_t longer = 0) {
    return wide && (keys + most_new_keys(n) > wide_limit || longer > keys / 2);
}

// The table's counts at one time.
struct Tally {
    std::size_t keys = 0;   // all the keys in the table
    std::size_t shorts = 0; // of them, the keys of up to eight bytes
    std::size_t pairs = 0;  // and the keys of 9 to 16 bytes in the arena
    std::uint64_t tokens = 0, read = 0; // tokens handled, bytes read
    std::uint64_t stored = 0;           // of the tokens, those a store took
    std::size_t trios = 0;              // of the keys, those of 17 to 24 bytes in the arena
};

// A table of 2^fill_from_bits to 2^(fill_below_bits - 1) slots, at half
// full, whose forecast (as grown_bits() makes it) sees the file end with
// at most five eighths of its slots full, is let fill to three quarters
// instead of growing, once: the growth so near the end cost a table
// twice the size, first touched then (the kernel's zeroing of its pages
// was a fifth of the run on binary data), and a rebuild, for a few more
// keys. Not from fewer slots on this forecast, whose rebuilds cost
// little; from 2^22 the limit is three quarters already. Five eighths, not
// three quarters: a forecast a little low still fits; probes past five
// eighths grow long.
//
// A table below 2^fill_from_bits slots whose slots take more bytes than
// the whole input is let fill to half instead of a quarter, once: the
// table it would grow to is larger still than all the input it serves,
// and its pages' first touch, most of a run on a small file, costs more
// than the shorter probes of a quarter's load save on so few tokens.
// Where the size is not known (a pipe), the table grows as before.
using tuning::fill_from_bits, tuning::fill_below_bits;
constexpr std::size_t filled_limit(int bits) {
    const std::size_t slots = std::size_t{1} << bits;
    return bits < fill_from_bits ? slots / 2 : slots / 4 * 3;
}
constexpr bool larger_than_input(int bits, bool wide, std::uint64_t input_size) {
    return input_size > 0 && (std::uint64_t{wide ? 16u : 8u} << bits) > input_size;
}
constexpr bool forecast_fits(double keys, int bits) { return keys <= static_cast<double>(std::size_t{5} << (bits - 3)); }

// What a table does at its load limit: grows, opens a store, or fills
// past the limit (to filled_limit()).
enum class Step { grow, open_store, open_pairs, open_trios, fill };
struct Decision {
    Step step;
    int bits; // of the grown table
    friend bool operator==(const Decision &, const Decision &) = default;
};

// What the decision is made from: the table now, at its last growth and
// at its last rebuild of any kind.
struct Situation {
    int bits;
    bool wide;
    bool store_may_open, pairs_may_open; // not open yet
    std::uint64_t input_size;            // 0 where unknown
    Tally now, at_growth, at_rebuild;
    bool may_fill = false;       // not filled past its limit already
    bool trios_may_open = false; // the store of 17 to 24-byte keys not open yet
};

// The keys the table took since the growth before (all it holds, where a
// store took some of them since).
inline std::uint64_t new_keys(const Situation &s) {
    return s.now.keys > s.at_growth.keys ? s.now.keys - s.at_growth.keys : s.now.keys;
}

// Whether a store of each kind would open, at a table of store_from_bits
// or more. The tokens counted against the short keys' opening are those
// the table took: with the pair store open, short keys nearly all new
// open their store too, where the pairs' tokens would keep their share
// low (random tokens of 1 to 16 bytes, half of them of 9 to 16).
inline bool short_store_opens(const Situation &s, std::uint64_t tokens) {
    return s.store_may_open && s.now.shorts - s.at_growth.shorts > tokens / short_share;
}
inline bool pair_store_opens(const Situation &s) {
    return s.pairs_may_open && s.now.pairs - s.at_growth.pairs > new_keys(s) / 2;
}
inline bool trio_store_opens(const Situation &s) {
    return s.trios_may_open && s.now.trios - s.at_growth.trios > new_keys(s) / 2;
}

// Whether a table may jump past the growth at which a store may first
// open: not where one would open there.
inline bool may_jump(const Situation &s, std::uint64_t tokens) {
    return s.bits + 1 != store_from_bits ||
           (!short_store_opens(s, tokens) && !pair_store_opens(s) && !trio_store_opens(s));
}

// A table that may fill instead of growing does so first: a store opened
// near the end of its input costs its memory beside the table's, and its
// first touch, for a few more keys. Where the short keys' store and one
// of longer keys would both open, the longer keys' opens first, whose
// keys cost the table the more; the short keys' may open at a later
// limit. The other way round, the short keys' store
// opened while the table was still to grow for the pairs, and the peak
// rose (random tokens of 1 to 16 bytes).
inline Decision at_limit(const Situation &s) {
    const std::uint64_t tokens = (s.now.tokens - s.at_growth.tokens) - (s.now.stored - s.at_growth.stored);
    double rate = 0; // new keys a byte since the last rebuild, if known
    if (s.at_rebuild.read > 0 && s.input_size > s.now.read && s.now.read > s.at_rebuild.read)
        rate = static_cast<double>(s.now.keys - s.at_rebuild.keys) /
               static_cast<double>(s.now.read - s.at_rebuild.read);
    const std::uint64_t left = s.input_size - s.now.read;
    // At the limit itself (not after a long probe), where the forecast is known.
    if (s.may_fill && !s.wide && s.bits >= fill_from_bits && s.bits < fill_below_bits && s.now.keys > limit(s.bits) &&
        rate > 0 && forecast_fits(static_cast<double>(s.now.keys) + rate * static_cast<double>(left), s.bits))
        return {Step::fill, s.bits};
    if (s.may_fill && s.bits < fill_from_bits && s.now.keys > limit(s.bits) &&
        larger_than_input(s.bits, s.wide, s.input_size))
        return {Step::fill, s.bits};
    if (!s.wide && s.bits >= store_from_bits) {
        if (pair_store_opens(s))
            return {Step::open_pairs, s.bits};
        if (trio_store_opens(s))
            return {Step::open_trios, s.bits};
        if (short_store_opens(s, tokens))
            return {Step::open_store, s.bits};
    }
    return {Step::grow, grown_bits(s.bits, s.now.keys, may_jump(s, tokens) ? rate : 0, left)};
}

// What the table tells the policy at its load limit.
struct AtLimit {
    int bits;                    // of the table
    bool wide;                   // its slots
    bool store_may_open = false; // the short keys' store not open yet
    bool pairs_may_open = false; // the pair store not open yet
    bool trios_may_open = false; // the trio store not open yet
    bool may_fill = false;       // not let fill past its limit already
    std::size_t keys = 0;        // in the slots
    std::size_t shorts = 0;      // of them, of up to eight bytes
    std::size_t pairs = 0;       // keys of 9 to 16 bytes in the arena
    std::size_t trios = 0;       // keys of 17 to 24 bytes in the arena
    std::uint64_t stored = 0;    // tokens the stores took
};

// The counts that the decisions are made from, kept as the run goes.
class Growth {
  public:
    void progress(std::uint64_t size, std::uint64_t read, std::uint64_t tokens) {
        input_size_ = size, now_.read = read, now_.tokens = tokens;
    }

    Decision at_limit(const AtLimit &t) {
        now_.keys = t.keys, now_.shorts = t.shorts, now_.pairs = t.pairs, now_.trios = t.trios, now_.stored = t.stored;
        const Decision d = growth::at_limit({t.bits, t.wide, t.store_may_open, t.pairs_may_open, input_size_, now_,
                                             at_growth_, at_rebuild_, t.may_fill, t.trios_may_open});
        if (d.step == Step::grow)
            at_growth_ = now_;
        return d;
    }

    // Every rebuild, whatever its cause, starts the rate's measure again.
    void rebuilt(std::size_t keys) { at_rebuild_.keys = keys, at_rebuild_.read = now_.read; }

  private:
    std::uint64_t input_size_ = 0;
    Tally now_, at_growth_, at_rebuild_;
};

} // namespace growth
} // namespace
} // namespace toklist
