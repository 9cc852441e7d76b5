// Every constant toklist is tuned by, in one block: what each sets, why
// it has its value, and the commit of its row in docs/measurements.md
// ("no row" where none measured it on its own). The parts take them by
// these names. Constants that follow from a layout (a slot's fields, a
// key's words) stay with the layout; so do the limits of the tokenising
// rule (sizes.h). Standard library only.

#pragma once

#include "config.h"

#include <cstddef>
#include <cstdint>

namespace toklist::tuning {

// ---- Sizes that the tests' build makes small (TOKLIST_SMALL_STORE,
// config.h), so that inputs of a few thousand tokens read many blocks,
// take both forms of slot, ask for slots ahead, open the stores and make
// their buckets distinct, fill many of a store's chunks and pass its
// scratch.
struct Sizes {
    // Bytes of one read: a block stays in the second level cache while
    // it is split and echoed; a larger one ran slower, a smaller one no
    // faster (186f12d).
    std::size_t read_block;
    // The largest table of wide slots, 2^18 (4 MiB): a vocabulary of
    // prose fits, and its keys of 9 to 16 bytes are found with no look
    // into the arena, faster than narrow slots on prose (2f0a83f).
    int wide_max_bits;
    // The smallest table at whose growth a store may open, 2^20 slots,
    // past the cache: faster than from 2^21 on many distinct short keys
    // (785da36); 2^19 tried again since (Tried and dropped).
    int store_from_bits;
    // A chunk of a store's bucket, a page: 4 KiB, from 8 (5e9132d).
    std::size_t store_chunk_bytes;
    // Keys a bucket's sort may hold in its scratch, at most: no bound in
    // the program, where the scratch's 2 MiB decides (051db86).
    std::size_t store_scratch_keys_most;
    // Keys of up to three bytes that open the tiny set when the slots go
    // narrow or grow: with 2^16 of them the table's slots for them
    // already cost a few MiB (no row of its own; the tiny set's beside
    // the store, 60a098e).
    std::size_t tiny_from_keys;
    // Keys in the slots from which the tiny form asks for their slots
    // ahead: 2^15, the measured crossover (53a2d08).
    std::size_t ahead_from_keys;
};
inline constexpr Sizes full_sizes = {
    std::size_t{256} << 10, 18, 20, 4096, ~std::size_t{0}, std::size_t{1} << 16, std::size_t{1} << 15,
};
inline constexpr Sizes test_sizes = {4096, 12, 13, 256, 64, 64, 256};
inline constexpr Sizes sizes = config::small_sizes ? test_sizes : full_sizes;

// ---- The echo.
// Bytes of a block split between two drains: their tokens, and the
// piece itself, stay in the second level cache (no row).
inline constexpr std::size_t piece = 4096;
// Tokens between a slot's prefetch and its lookup: each doubling from 8
// to 32 ran faster, as the slot had more time to come (d1b407d,
// 5162b9f).
inline constexpr std::size_t lookahead = 32;

// ---- The table's growth (growth.h).
// The first table, 2^11 wide slots (32 KiB): the listing reads every
// slot, and a larger first table made a tiny input much slower
// (65d2602).
inline constexpr int initial_bits = 11;
// Load limits: a quarter below 2^half_load_from_bits slots (2 MiB: at
// half, prose of a common vocabulary ran markedly slower, 65d2602),
// half from there, three quarters from 2^three_quarters_from_bits (32
// MiB, a third of the memory and its zeroing saved; no row).
inline constexpr int half_load_from_bits = 18, three_quarters_from_bits = 22;
// Full slots an insert may pass before the table grows early, the
// second from 2^three_quarters_from_bits: far past the longest probes
// seen among millions of distinct tokens (ad47504).
inline constexpr std::size_t probe_limit = 128, probe_limit_three_quarters = 1024;
// Tables from 2^19 slots may grow past twice (tables below only double:
// jumps from the start grew prose's table far past its vocabulary,
// 1347966; from 2^19, fed8471),
// none past 2^27 (1 GiB; no row).
inline constexpr int jump_from_bits = 19, max_jump_bits = 27;
// The fill near the end: tables of 2^18 to 2^21 slots whose forecast
// ends at five eighths full or less fill to three quarters (56b414f).
inline constexpr int fill_from_bits = 18, fill_below_bits = 22;
// The short keys' store opens past one new short key in 8 tokens the
// table took: where table and store cost about the same (570ef31).
inline constexpr std::uint64_t short_share = 8;
// The tiny set opens beside the short keys' store where more than one in
// 8 of the tokens it took since the last block were of up to three
// bytes: about where the two ways cost the same (60a098e).
inline constexpr std::uint64_t tiny_store_share = 8;

// ---- The sorted stores (store.h, store_forms.h).
// Buckets of a store: fewer ran no faster (9e4d289, Tried and
// dropped).
inline constexpr std::size_t bucket_count = 1024;
// Keys a store puts in their buckets at a time, their lookups overlapped
// (4bdbee2).
inline constexpr std::size_t batch = 32;
// A bucket is first made distinct once it holds this many chunks: fewer
// would sort small buckets over and over for a few repeats (no row).
inline constexpr std::size_t least_due_chunks = 2;
// A trio bucket takes keys until about one in 8 of those added repeat:
// more room raised the peak past the memory bound the table was held to
// (7937e1b).
inline constexpr std::size_t trio_room_share = 8;
// Keys first seen of which a store's prefix is chosen: at 0, a quarter,
// half and three quarters of the way (c76abe3, 7636f02).
inline constexpr std::size_t prefix_candidates = 4;

// ---- Memory (memory.h, arena.h).
// A step of the pages asked for ahead of a block's writes: as fast as a
// larger step, with less asked for and left unwritten (5e9132d).
inline constexpr std::size_t fill_step = std::size_t{128} << 10;
// How far ahead the arena's walks for the listing ask: a page, which the
// processor's own prefetching does not cross (50d4265).
inline constexpr std::size_t page_ahead = 4096;
// The arena's first block, 64 KiB, doubling to 2 MiB, so that a small
// input stays small (no row).
inline constexpr std::size_t arena_first_block = std::size_t{64} << 10;

// ---- The sorts (split_sort.h, key_sort.h, radix_sort.h, slots.h).
// split_sort splits on split_least_bits to split_extra_bits more bits
// than the count of keys has, in passes of at most split_digit_bits (so
// that a pass's counts stay in the first level cache), and at most
// split_count_bits_over more than the count has (so that a short run
// split again clears and sums counts about as many as its keys, not a
// whole pass's), at most split_digits passes, runs split again up to
// split_depth deep; runs of at most insertion_most keys sorted by
// insertion, of under comparison_most by std::sort where they are all
// there is (3962235, c0d2f74).
inline constexpr int split_least_bits = 6, split_extra_bits = 8, split_digit_bits = 11, split_count_bits_over = 3;
inline constexpr int split_digits = 3, split_depth = 4;
inline constexpr std::size_t insertion_most = 16, comparison_most = 64;
// lsd_sort hands split_sort keys that differ in more than split_passes
// bytes, or in more than split_word_passes of random values: those whose
// byte after the first that differs takes split_dense_values or more
// among the first split_sample (d4393c3, 7f43e67).
inline constexpr int split_passes = 8, split_word_passes = 4;
inline constexpr std::size_t split_sample = 256, split_dense_values = 96;
// KeySort places the long keys by a count of their two leading bytes
// from 2^16 of them (d2cd6cd), and asks for the keys' next words 16
// entries ahead (no row).
inline constexpr std::size_t key_sort_counted_from = std::size_t{1} << 16, key_sort_ahead = 16;
// radix_sort hands buckets of fewer entries to its caller's small sort
// (no row).
inline constexpr std::size_t radix_small_below = 256;
// Slots gathered at a time for the short keys, with no branch on what
// each holds (a56ca29).
inline constexpr std::size_t gather_run = 64;

// ---- The estimate (estimate.h).
// 2^12 registers: HyperLogLog's standard error, 1.04 / sqrt(registers),
// is then small against the shares the stores' decisions compare
// (be28890).
inline constexpr int estimate_register_bits = 12;

} // namespace toklist::tuning
