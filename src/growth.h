// The token table's sizes: how full it may grow, how far it grows, and
// when it changes form. Standard library only.

#pragma once

#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {
namespace growth {

// The table starts with 2^initial_bits slots: 2 Ki, wide (32 KiB). The
// listing finds the short keys by reading every slot, which must cost a
// small input nothing (from 2 MiB it made a 20-byte test.txt half as
// slow again).
constexpr int initial_bits = 11;

// Keys a table of 2^bits slots takes before it grows. Below 2 MiB, a
// quarter: short probes cost less than the memory there (with half,
// prose of a 50,000-word vocabulary ran a fifth slower in a table half
// the size). From 2 MiB, half, where linear probing stays short; from
// 32 MiB up three quarters, which saves a third of the memory of a large
// table, and of the zeroing of its pages, for somewhat longer probes.
constexpr std::size_t limit(int bits) {
    const std::size_t slots = std::size_t{1} << bits;
    return bits >= 22 ? slots / 4 * 3 : bits >= 18 ? slots / 2 : slots / 4;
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
// longest seen among 12.4 million distinct tokens were 49 and 194).
// Such a cluster, whatever made it, is broken up by growing early,
// unless the table is already sparse (an eighth full), which bounds
// what this can cost in memory.
constexpr std::size_t probe_limit(int bits) { return bits >= 22 ? 1024 : 128; }

// Tables below 8 MiB only double: their rebuilds cost little, and the
// rate of new tokens early in a file foretells too much for text, whose
// vocabulary comes early (prose grew to 12 MiB for 50,000 words).
// No jump goes past 2^27 slots (1 GiB).
constexpr int jump_from_bits = 20, max_jump_bits = 27;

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

// The short keys go to the sorted store at a growth of a table of 2^20
// slots or more (half a million keys), if more than half the tokens since
// the growth before were new short keys: on 100 MiB of 12 million
// distinct short keys that ran in 0.88 of the time of a store opened from
// 2^21 slots (9 pairs), and a burst of fewer new keys than half a million
// (the benchmark's has 400,000) never opens it.
//
// The table keeps its keys of 9 to 16 bytes in its slots, two words a
// slot, up to 2^18 slots (4 MiB): on prose, whose 111,000 distinct tokens
// fit, that took 0.86 of the time (11 pairs). Past 141,000 keys the slots
// go to one word each and those keys to the arena: a larger table of two
// words a slot would cost more memory than the arena saves (the burst
// corpus's 400,000 keys of 10 bytes).
//
// The tests' build reads in blocks of 4 KiB (see Reader), keeps wide
// slots up to 2^12 and 1,200 keys, and opens the store from 2^13 slots,
// so that small inputs take every form.
#ifdef TOKLIST_SMALL_STORE
constexpr int store_from_bits = 13, wide_max_bits = 12;
#else
constexpr int store_from_bits = 20, wide_max_bits = 18;
#endif

// The keys a table of two words a slot takes: within a block it does not
// grow past 2^wide_max_bits slots, but fills up to seven eighths; at the
// start of a block it goes to one word a slot unless a whole block of new
// keys would still fit.
constexpr std::size_t wide_limit = (std::size_t{1} << wide_max_bits) / 8 * 7;

// Distinct tokens a block of n bytes can hold, at most: those of three
// bytes or more with what ends them, and fewer than 1024 shorter ones
// (a token of two bytes with nothing after it ends a line or a chunk).
constexpr std::size_t most_new_keys(std::size_t n) { return n / 3 + 1024; }

} // namespace growth
} // namespace
} // namespace toklist
