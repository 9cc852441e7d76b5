// The growth policy's decisions across counts: when the table grows and
// how far, when a store opens instead, when the slots go narrow, when
// they fill past their limit near the end of a file.

#include "growth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace toklist::growth;

constexpr int store_bits = store_from_bits;

// A narrow table at the store's size, 2 million tokens since its last
// growth, none of them new keys, the file's size unknown: it doubles.
Situation base() {
    Situation s{};
    s.bits = store_bits, s.wide = false, s.store_may_open = s.pairs_may_open = s.trios_may_open = true;
    s.at_growth.tokens = 1'000'000, s.now.tokens = 3'000'000;
    s.now.keys = 600'000;
    return s;
}

// 2^bits slots, 600 K keys, 200 K new in the last 1 MB read and 9.5 MB
// left: about 2.5 M keys foretold, past seven eighths of four times the
// slots from 2^19 and of 2^22.
void fast_forecast(Situation &s, int bits) {
    s.bits = bits, s.input_size = 11'000'000, s.now.read = 1'500'000, s.at_rebuild = {400'000, 0, 0, 0, 500'000};
}

struct DecisionCase {
    const char *name;
    Situation s;
    Decision want;
};

// A situation, base() unless another is given, changed by f.
template <typename F> Situation with(F &&f, Situation s = base()) {
    f(s);
    return s;
}

const DecisionCase decision_cases[] = {
    {"nothing_new_doubles", base(), {Step::grow, store_bits + 1}},
    // Short keys open their store past one new in eight of the 2 M tokens.
    {"an_eighth_of_the_tokens_new_shorts_grows",
     with([](Situation &s) { s.now.shorts = 250'000; }), {Step::grow, store_bits + 1}},
    {"one_more_than_an_eighth_new_shorts_opens_the_store",
     with([](Situation &s) { s.now.shorts = 250'001; }), {Step::open_store, store_bits}},
    {"shorts_counted_from_the_last_growth",
     with([](Situation &s) { s.now.shorts = 750'000, s.at_growth.shorts = 500'000; }), {Step::grow, store_bits + 1}},
    {"store_open_already_grows",
     with([](Situation &s) { s.now.shorts = 2'000'000, s.store_may_open = false; }), {Step::grow, store_bits + 1}},
    // Pairs open theirs where they are most of the 600 K keys new since
    // the growth before, however many tokens repeat.
    {"half_the_new_keys_pairs_grows",
     with([](Situation &s) { s.now.pairs = 300'000; }), {Step::grow, store_bits + 1}},
    {"most_of_the_new_keys_pairs_open_the_pair_store",
     with([](Situation &s) { s.now.pairs = 300'001; }), {Step::open_pairs, store_bits}},
    {"new_pairs_open_their_store_whatever_the_tokens_repeat",
     with([](Situation &s) { s.now.pairs = 300'001, s.now.tokens = 100'000'000; }), {Step::open_pairs, store_bits}},
    {"new_pairs_counted_against_the_keys_new_since_the_last_growth", with([](Situation &s) {
         s.now.pairs = 1'500'000, s.at_growth.keys = 0, s.now.keys = 3'000'001;
     }),
     {Step::grow, store_bits + 1}},
    {"pairs_before_shorts",
     with([](Situation &s) { s.now.pairs = s.now.shorts = 500'000; }), {Step::open_pairs, store_bits}},
    {"shorts_when_the_pair_store_may_not",
     with([](Situation &s) { s.now.pairs = s.now.shorts = 500'000, s.pairs_may_open = false; }),
     {Step::open_store, store_bits}},
    // Of 2 M tokens, 1 M went to the pair store: 200 K new shorts are more
    // than an eighth of the tokens the table took.
    {"new_shorts_counted_against_the_tokens_the_table_took",
     with([](Situation &s) { s.now.shorts = 200'000, s.now.stored = 1'000'000; }), {Step::open_store, store_bits}},
    {"tokens_stored_counted_from_the_last_growth",
     with([](Situation &s) { s.now.shorts = 200'000, s.now.stored = s.at_growth.stored = 1'000'000; }),
     {Step::grow, store_bits + 1}},
    // Trios open theirs as the pairs do; where both stores of long keys
    // would (the counts of one taken before the growth), the pairs'
    // first, then the short keys'.
    {"half_the_new_keys_trios_grows",
     with([](Situation &s) { s.now.trios = 300'000; }), {Step::grow, store_bits + 1}},
    {"most_of_the_new_keys_trios_open_the_trio_store",
     with([](Situation &s) { s.now.trios = 300'001; }), {Step::open_trios, store_bits}},
    {"trios_before_shorts",
     with([](Situation &s) { s.now.trios = s.now.shorts = 500'000; }), {Step::open_trios, store_bits}},
    {"pairs_before_trios", with([](Situation &s) {
         s.now.trios = 400'000, s.now.pairs = 400'000, s.at_growth.keys = 0, s.now.keys = 600'000;
     }),
     {Step::open_pairs, store_bits}},
    {"trio_store_open_already_grows",
     with([](Situation &s) { s.now.trios = 2'000'000, s.trios_may_open = false; }), {Step::grow, store_bits + 1}},
    {"no_jump_past_the_store_size_where_the_trio_store_would_open", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.trios = 300'001;
     }),
     {Step::grow, store_bits}},
    {"pair_store_open_already_grows",
     with([](Situation &s) { s.now.pairs = 2'000'000, s.pairs_may_open = false; }), {Step::grow, store_bits + 1}},
    {"wide_slots_open_no_store",
     with([](Situation &s) { s.now.shorts = 2'000'000, s.wide = true; }), {Step::grow, store_bits + 1}},
    {"below_the_store_size_opens_none",
     with([](Situation &s) { s.now.shorts = 2'000'000, s.bits = store_bits - 1; }), {Step::grow, store_bits}},
    // The forecast: 2^20 slots, 600 K keys, 200 K new keys in the last
    // 1 MB read and 9.5 MB left, so about 2.5 M keys in all: past seven
    // eighths of 2^21, so fourfold.
    {"a_fast_rate_jumps_fourfold", with([](Situation &s) {
         s.bits = jump_from_bits, s.store_may_open = s.pairs_may_open = false;
         s.input_size = 11'000'000, s.now.read = 1'500'000, s.at_rebuild = {400'000, 0, 0, 0, 500'000};
     }),
     {Step::grow, jump_from_bits + 2}},
    {"a_slow_rate_doubles", with([](Situation &s) {
         s.bits = jump_from_bits, s.store_may_open = s.pairs_may_open = false;
         s.input_size = 11'000'000, s.now.read = 1'500'000, s.at_rebuild = {599'000, 0, 0, 0, 500'000};
     }),
     {Step::grow, jump_from_bits + 1}},
    {"no_jump_below_its_size", with([](Situation &s) {
         s.bits = jump_from_bits - 1, s.store_may_open = s.pairs_may_open = false;
         s.input_size = 11'000'000, s.now.read = 1'500'000, s.at_rebuild = {500'000, 0, 0, 0, 500'000};
     }),
     {Step::grow, jump_from_bits}},
    {"no_jump_on_the_first_measure", with([](Situation &s) {
         s.bits = jump_from_bits, s.input_size = 11'000'000, s.now.read = 1'500'000;
         s.at_rebuild = {500'000, 0, 0, 0, 0};
     }),
     {Step::grow, jump_from_bits + 1}},
    {"no_jump_without_the_file_size", with([](Situation &s) {
         s.bits = jump_from_bits, s.now.read = 1'500'000, s.at_rebuild = {500'000, 0, 0, 0, 500'000};
     }),
     {Step::grow, jump_from_bits + 1}},
    // Just below the store's size a jump would pass the store's first
    // chance to open: it is held back where a store would open there.
    {"a_jump_past_the_store_size_where_no_store_would_open", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.shorts = 250'000, s.now.pairs = 300'000;
     }),
     {Step::grow, store_bits + 1}},
    {"no_jump_past_the_store_size_where_the_short_store_would_open", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.shorts = 250'001;
     }),
     {Step::grow, store_bits}},
    {"no_jump_past_the_store_size_where_the_pair_store_would_open", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.pairs = 300'001;
     }),
     {Step::grow, store_bits}},
    {"new_shorts_counted_from_the_last_growth_for_the_jump", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.shorts = 650'000, s.at_growth.shorts = 400'000;
     }),
     {Step::grow, store_bits + 1}},
    {"open_stores_hold_no_jump_back", with([](Situation &s) {
         fast_forecast(s, store_bits - 1), s.now.shorts = s.now.pairs = 2'000'000;
         s.store_may_open = s.pairs_may_open = false;
     }),
     {Step::grow, store_bits + 1}},
    {"past_the_store_size_the_jump_is_not_held", with([](Situation &s) {
         fast_forecast(s, store_bits), s.now.shorts = 200'000, s.now.pairs = 250'000;
     }),
     {Step::grow, store_bits + 2}},
    {"no_jump_past_the_largest", with([](Situation &s) {
         s.bits = max_jump_bits - 1, s.store_may_open = s.pairs_may_open = false;
         s.input_size = 1'000'000'000, s.now.read = 1'500'000, s.at_rebuild = {500'000, 0, 0, 0, 500'000};
     }),
     {Step::grow, max_jump_bits}},
};

// Near the end of a file: 2^20 slots at half full and one key more, the
// last rebuild 262 K keys and 10 MB ago, 1 MB left: about 550 K keys in
// all, under five eighths of the slots (655 K).
Situation near_the_end() {
    Situation s = base();
    s.store_may_open = s.pairs_may_open = false, s.may_fill = true;
    s.bits = 20, s.now.keys = limit(20) + 1;
    s.input_size = 21'000'000, s.now.read = 20'000'000, s.at_rebuild = {262'144, 0, 0, 0, 10'000'000};
    return s;
}

// A file of `size` bytes read whole: 2^14 wide slots at a quarter full
// and one key more.
Situation small_file(std::uint64_t size) {
    Situation s = base();
    s.store_may_open = s.pairs_may_open = false, s.may_fill = true, s.wide = true;
    s.bits = 14, s.now.keys = limit(14) + 1;
    s.input_size = size, s.now.read = size;
    return s;
}

const DecisionCase fill_cases[] = {
    {"near_the_end_fills", near_the_end(), {Step::fill, 20}},
    {"a_forecast_past_five_eighths_grows",
     with([](Situation &s) { s.input_size = 30'000'000; }, near_the_end()), {Step::grow, 21}},
    {"filled_once_grows", with([](Situation &s) { s.may_fill = false; }, near_the_end()), {Step::grow, 21}},
    {"a_long_probe_under_the_limit_grows",
     with([](Situation &s) { s.now.keys = limit(20) - 1000; }, near_the_end()), {Step::grow, 21}},
    {"without_the_file_size_grows", with([](Situation &s) { s.input_size = 0; }, near_the_end()), {Step::grow, 21}},
    {"wide_slots_grow", with([](Situation &s) { s.wide = true; }, near_the_end()), {Step::grow, 21}},
    {"a_small_table_grows", with([](Situation &s) {
         s.bits = fill_from_bits - 1, s.now.keys = limit(s.bits) + 1;
         s.at_rebuild.keys = s.now.keys - 1000;
     }, near_the_end()),
     {Step::grow, fill_from_bits}},
    {"a_table_filled_to_three_quarters_grows", with([](Situation &s) {
         s.bits = fill_below_bits, s.now.keys = limit(s.bits) + 1;
         s.at_rebuild.keys = s.now.keys - 1000;
     }, near_the_end()),
     {Step::grow, fill_below_bits + 1}},
    // 2^14 wide slots (256 KiB) at a quarter full and one key more.
    {"a_table_larger_than_its_input_fills_to_half", small_file(100'000), {Step::fill, 14}},
    {"a_table_smaller_than_its_input_grows", small_file(1'000'000), {Step::grow, 15}},
    {"a_small_table_of_unknown_input_grows", small_file(0), {Step::grow, 15}},
    {"a_small_table_filled_once_grows", with([](Situation &s) { s.may_fill = false; }, small_file(100'000)),
     {Step::grow, 15}},
    {"narrow_slots_take_half_the_bytes", with([](Situation &s) { s.wide = false; }, small_file(200'000)),
     {Step::grow, 15}},
    // A table that may fill does, before a store opens beside it so near
    // the end; one that may not opens the store.
    {"a_fill_before_a_store", with([](Situation &s) {
         s.store_may_open = s.pairs_may_open = true, s.now.shorts = s.now.pairs = 1'500'000;
     }, near_the_end()),
     {Step::fill, 20}},
    {"a_store_where_the_forecast_does_not_fit", with([](Situation &s) {
         s.store_may_open = true, s.now.shorts = 1'500'000, s.input_size = 30'000'000;
     }, near_the_end()),
     {Step::open_store, 20}},
};

class GrowthDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(GrowthDecision, AtTheLoadLimit) {
    const Decision got = at_limit(GetParam().s);
    EXPECT_EQ(static_cast<int>(got.step), static_cast<int>(GetParam().want.step));
    EXPECT_EQ(got.bits, GetParam().want.bits);
}

INSTANTIATE_TEST_SUITE_P(Counts, GrowthDecision, ::testing::ValuesIn(decision_cases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Fill, GrowthDecision, ::testing::ValuesIn(fill_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The load limits and the triggers, at their edges.
TEST(GrowthLimits, LoadLimitsAndTriggers) {
    struct Case {
        int bits;
        std::size_t limit;
    };
    for (const Case c : {Case{11, 512}, Case{17, 32768}, Case{18, 131072}, Case{21, 1 << 20}, Case{22, 3 << 20}}) {
        EXPECT_EQ(limit(c.bits), c.limit) << c.bits;
        EXPECT_EQ(bits_for(c.limit, initial_bits), c.bits) << c.bits;
        EXPECT_EQ(bits_for(c.limit + 1, initial_bits), c.bits + 1) << c.bits;
    }
    EXPECT_EQ(limit(wide_max_bits, true), wide_limit);
    EXPECT_EQ(limit(wide_max_bits, false), limit(wide_max_bits));
    EXPECT_EQ(limit(wide_max_bits - 1, true), limit(wide_max_bits - 1));

    EXPECT_FALSE(must_grow(512, 512, 0, 11));
    EXPECT_TRUE(must_grow(513, 512, 0, 11));
    // A long probe grows a table an eighth full, not a sparser one.
    EXPECT_FALSE(must_grow(256, 512, probe_limit(11), 11));
    EXPECT_TRUE(must_grow(256, 512, probe_limit(11) + 1, 11));
    EXPECT_FALSE(must_grow(255, 512, probe_limit(11) + 1, 11));
    EXPECT_TRUE(must_grow(3 << 19, 3 << 20, 1025, 22));
    EXPECT_FALSE(must_grow(3 << 19, 3 << 20, 1024, 22));

    // Filled: a small table to half, a large one to three quarters.
    EXPECT_EQ(filled_limit(fill_from_bits - 1), std::size_t{1} << (fill_from_bits - 2));
    EXPECT_EQ(filled_limit(fill_from_bits), std::size_t{3} << (fill_from_bits - 2));
    EXPECT_TRUE(larger_than_input(14, true, (16 << 14) - 1));
    EXPECT_FALSE(larger_than_input(14, true, 16 << 14));
    EXPECT_FALSE(larger_than_input(14, true, 0));

    const std::size_t block = 3000;
    EXPECT_FALSE(must_narrow(true, wide_limit - most_new_keys(block), block));
    EXPECT_TRUE(must_narrow(true, wide_limit - most_new_keys(block) + 1, block));
    EXPECT_FALSE(must_narrow(false, wide_limit, block));
    // Keys of over 16 bytes most of the keys: narrow at any size.
    EXPECT_FALSE(must_narrow(true, 1000, block, 500));
    EXPECT_TRUE(must_narrow(true, 1000, block, 501));
    EXPECT_FALSE(must_narrow(false, 1000, block, 1000));
}

// Growth keeps the counts of the last growth only when it grew, and
// those of the last rebuild at every rebuild.
TEST(GrowthRecord, KeepsTheCountsOfTheLastGrowth) {
    // A table of store_bits slots, no store open, of `keys` keys, `shorts`
    // of them short.
    auto short_keys_at = [](bool wide, std::size_t keys, std::size_t shorts) {
        return AtLimit{.bits = store_bits, .wide = wide, .store_may_open = true, .pairs_may_open = true, .keys = keys,
                       .shorts = shorts};
    };
    Growth g;
    g.progress(0, 1000, 2'000'000);
    // Nearly every token a new short key, but wide: it grows, and counts from here.
    EXPECT_EQ(g.at_limit(short_keys_at(true, 1'500'000, 1'500'000)).step, Step::grow);
    g.progress(0, 2000, 3'000'000);
    // 125 K new short keys of 1 M tokens since: not more than an eighth.
    EXPECT_EQ(g.at_limit(short_keys_at(false, 1'625'000, 1'625'000)).step, Step::grow);
    g.progress(0, 3000, 4'000'000);
    const Decision d = g.at_limit(short_keys_at(false, 1'825'000, 1'825'000));
    EXPECT_EQ(d.step, Step::open_store);
    // An open decided is no growth: the next counts from the growth before
    // (200 K new short keys of 1.1 M tokens), not from the open (none).
    g.progress(0, 4000, 4'100'000);
    EXPECT_EQ(g.at_limit(short_keys_at(false, 1'925'000, 1'825'000)).step, Step::open_store);
}

} // namespace
