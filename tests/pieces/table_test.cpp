// The token table as the echo drives it, in the tests' sizes, against a
// std::set: each shape of input takes the forms it is named for (wide
// slots going narrow, a store opened, a store's buckets made distinct,
// the tiny set's lookups, slots filled past their limit), and the listing
// gives every distinct key once, in order.

#define TOKLIST_SMALL_STORE 1

#include "listing.h"
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace toklist;

struct Forms {
    bool narrow = false, store = false, pairs = false, trios = false, tiny = false;
    bool made_distinct = false; // a store's bucket made distinct as its keys came
    bool filled = false; // the slots let fill past their load limit
    bool long_room = false; // the long keys' entries went in the slots' room
    std::size_t aside = 0; // tokens the tiny set or an open store took, the view kept
    std::size_t found_long = 0; // tokens found among the arena's keys in the narrow form, the view kept
    std::size_t unlooked = 0;   // tokens kept in the arena, not looked up there for a store open
    bool tiny_ahead = false, tiny_not_ahead = false; // blocks of the tiny form that asked for slots ahead, or not
    std::size_t together = 0; // short keys and pairs listed together, with no branch on which comes next
};

// Feeds the tokens to the table in blocks, as the run does, and lists:
// the long keys' entries in the room the table leaves for them, or, with
// `own_entries`, in memory of their own, as when the slots have no room.
std::vector<std::string> run_table(const std::vector<std::string> &tokens, Forms &seen, bool own_entries = false) {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (const std::string &t : tokens)
        at.push_back({bytes.size(), t.size()}), bytes += t, bytes += ' ';
    bytes.append(64, '\0'); // the slack the program's buffers have
    TokenTable table(fixed_key);
    constexpr std::size_t block = 4096 / 8; // tokens a block
    // As the echo counts them: the tokens the table took (not those of the
    // tiny set in the tiny form).
    std::uint64_t handled = 0;
    for (std::size_t from = 0; from < at.size(); from += block) {
        // As the reader tells it: the bytes read with this block, and the
        // block's (taken as 8 bytes a token).
        table.progress(bytes.size(), at[from].first + block * 8, handled, block * 8);
        seen.narrow |= !table.wide();
        auto feed = [&](auto form) {
            constexpr Form f = decltype(form)::value;
            constexpr bool w = f == Form::wide;
            TokenTable::View view = table.view();
            if constexpr (f == Form::tiny)
                (view.ahead ? seen.tiny_ahead : seen.tiny_not_ahead) = true;
            for (std::size_t i = from; i < std::min(at.size(), from + block); ++i) {
                const std::string_view tok(bytes.data() + at[i].first, at[i].second);
                const auto a = view.ask<f>(tok);
                handled += !(f == Form::tiny && tok.size() <= TinySet::most_bytes);
                if (view.holds<f>(tok, a))
                    continue;
                // As the echo does, with its look into the arena in the
                // narrow form with no store open.
                const bool look = f == Form::narrow && !table.stores_open();
                using Took = TokenTable::Took;
                const Took took =
                    look ? table.find_or_add<f, true>(view, tok, a) : table.find_or_add<f, false>(view, tok, a);
                seen.aside += took == Took::aside;
                seen.found_long += took == Took::found_long;
                seen.unlooked += took == Took::to_slots && f == Form::narrow && !look && TokenTable::in_arena<w>(tok);
            }
        };
        seen.tiny |= table.form() == Form::tiny; // the tiny form's lookups
        with_form(table.form(), feed);
        seen.store |= table.store_open(), seen.pairs |= table.pairs_open(), seen.trios |= table.trios_open();
        seen.filled |= table.filled();
    }
    std::vector<std::string> listed;
    TokenTable::Keys keys = table.finish();
    seen.long_room = keys.long_room != nullptr;
    seen.made_distinct = table.made_distinct() > 0;
    if (own_entries)
        keys.long_room = nullptr;
    seen.together = list_in_order<TokenTable::lookahead>(
        keys,
        [&](std::uint64_t word, std::size_t len) {
            std::string k;
            for (std::size_t i = 0; i < len; ++i)
                k.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
            listed.push_back(k);
        },
        [&](std::string_view tok) { listed.emplace_back(tok); },
        [&](const KeyPair &k) {
            char bytes[16 + 32] = {};
            listed.emplace_back(pair_bytes(k, bytes));
        });
    return listed;
}

std::string random_token(std::mt19937_64 &rng, std::size_t least, std::size_t most, const std::string &prefix = "") {
    std::string k = prefix;
    for (std::size_t n = least + rng() % (most - least + 1); k.size() < n;) {
        char c = static_cast<char>(1 + rng() % 255);
        k.push_back(c == ' ' ? '!' : c);
    }
    return k;
}

struct TableCase {
    const char *name;
    std::vector<std::string> (*tokens)();
    bool narrow, store, made_distinct, pairs, tiny;
    bool filled = false;
    bool long_room = true; // the long keys' entries fit in the slots' room
    bool long_repeats = false; // keys kept in the arena come again in the narrow form
    bool long_with_store = false; // tokens kept in the arena come while a store is open
    bool trios = false;
};

std::vector<std::string> vocabulary() { // prose: few keys, often repeated, of every length
    std::mt19937_64 rng(1);
    std::vector<std::string> words, out;
    for (int i = 0; i < 700; ++i)
        words.push_back(random_token(rng, 1, 24));
    for (int i = 0; i < 40000; ++i)
        out.push_back(words[rng() % words.size()]);
    return out;
}

// `count` random tokens of `least` to `most` bytes, nearly all distinct.
std::vector<std::string> random_tokens(std::uint64_t seed, int count, std::size_t least, std::size_t most) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(random_token(rng, least, most));
    return out;
}

std::vector<std::string> short_new() { return random_tokens(2, 60000, 3, 8); }

std::vector<std::string> short_new_then_repeated() {
    std::vector<std::string> out = short_new();
    std::mt19937_64 rng(3);
    for (int i = 0; i < 120000; ++i)
        out.push_back(out[rng() % 60000]);
    return out;
}

std::vector<std::string> pairs_new() { return random_tokens(4, 60000, 9, 16); }

std::vector<std::string> pairs_sharing_a_prefix() {
    std::mt19937_64 rng(5);
    std::vector<std::string> out;
    for (int i = 0; i < 60000; ++i)
        out.push_back(random_token(rng, 11, 16, i % 50 == 49 ? "zz" : "prefix:ab"));
    return out;
}

std::vector<std::string> long_new() {
    std::mt19937_64 rng(6);
    std::vector<std::string> out;
    for (int i = 0; i < 20000; ++i)
        out.push_back(random_token(rng, 17, i % 100 == 0 ? 999 : 40));
    return out;
}

// Six hundred keys, below the wide slots' limit, most of over 16
// bytes, then again: the slots go narrow all the same, and the repeats
// are found in the arena.
std::vector<std::string> few_long_keys_then_again() {
    std::vector<std::string> out = random_tokens(13, 600, 9, 40);
    for (int i = 0; i < 600; ++i)
        out.push_back(out[i]);
    return out;
}

std::vector<std::string> prefixes_of_each_other() { // a, aa, aaa ... and their mixes
    std::vector<std::string> out;
    for (int r = 0; r < 3; ++r)
        for (std::size_t n = 1; n <= 300; ++n)
            out.push_back(std::string(n, 'a')), out.push_back(std::string(n, 'a') + "b");
    return out;
}

// Keys of one to three bytes, most of them new, then repeated, beside
// keys of four to eight bytes that begin with them.
std::vector<std::string> tiny_then_repeated() {
    std::mt19937_64 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 30000; ++i) {
        out.push_back(random_token(rng, 1, 3));
        if (i % 5 == 0)
            out.push_back(out.back() + random_token(rng, 1, 5));
    }
    for (int i = 0; i < 30000; ++i)
        out.push_back(out[rng() % 30000]);
    return out;
}

// Fewer keys of up to three bytes than open the tiny set, among many
// longer keys that grow the table.
std::vector<std::string> few_tiny_among_long() {
    std::vector<std::string> out = random_tokens(8, 20000, 9, 30);
    for (int i = 0; i < 63; ++i)
        out.push_back(std::string(1, static_cast<char>('!' + i)));
    return out;
}

// New tokens, three in five of 9 to 16 bytes, the others of 4 to 8: the
// pairs open their store, and then the short keys, most of what the table
// still takes, open theirs. One in fifty is of 17 to 30 bytes, for the
// arena while the stores are open.
std::vector<std::string> pairs_then_shorts_new() {
    std::mt19937_64 rng(9);
    std::vector<std::string> out;
    for (int i = 0; i < 60000; ++i)
        out.push_back(i % 50 == 49 ? random_token(rng, 17, 30)
                      : i % 5 < 3  ? random_token(rng, 9, 16)
                                   : random_token(rng, 4, 8));
    return out;
}

// As above, but each short key begins the pairs after it, half of them,
// and a long key from time to time: half the short keys are of eight
// bytes, the first word of their pairs. One token in five is one of 50
// keys of up to three bytes, which begin some of the short keys: the tiny
// set opens beside the short keys' store. The listing takes the short
// keys and the pairs together, up to each long key and each tiny key
// that comes among them.
std::vector<std::string> shorts_beginning_pairs_among_tiny_and_long_keys() {
    std::mt19937_64 rng(20);
    const std::vector<std::string> tiny = random_tokens(21, 50, 1, 3);
    std::vector<std::string> out;
    std::string last = random_token(rng, 8, 8);
    for (int i = 0; i < 60000; ++i) {
        if (i % 50 == 49)
            out.push_back(last + random_token(rng, 17 - last.size(), 30 - last.size()));
        else if (i % 5 < 3)
            out.push_back(i % 2 == 0 ? last + random_token(rng, 9 - last.size(), 16 - last.size())
                                     : random_token(rng, 9, 16));
        else if (i % 5 == 3) {
            const std::string head = i % 3 == 0 ? tiny[rng() % tiny.size()] : "";
            out.push_back(last = head + random_token(rng, (i % 2 == 0 ? 8 : 4) - head.size(), 8 - head.size()));
        } else
            out.push_back(tiny[rng() % tiny.size()]);
    }
    return out;
}

// 135 thousand new keys of 17 to 40 bytes, then 20 thousand repeats:
// the table of 2^18 slots, at half full, foresees the file's end at
// under five eighths and fills instead of growing; a few new keys come
// after that.
std::vector<std::string> long_new_then_repeated_near_the_end() {
    std::vector<std::string> out = random_tokens(10, 135000, 17, 40);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i)
        out.push_back(i % 1000 == 0 ? random_token(rng, 17, 40) : out[rng() % 135000]);
    return out;
}

// Keys of 17 to 24 bytes, nearly all new, with longer keys that begin
// with some of them and keys of 9 to 16 bytes that begin some of them:
// the trios open their store; then the pairs, most of what the table
// still takes, open theirs; the longer keys stay in the arena and are
// listed among the trios and the pairs. Then the trios come again, and
// the store's buckets are made distinct.
std::vector<std::string> trios_among_their_prefixes_then_repeated() {
    std::mt19937_64 rng(12);
    std::vector<std::string> out, trios;
    for (int i = 0; i < 60000; ++i) {
        const std::string t = random_token(rng, 17, 24);
        trios.push_back(t);
        out.push_back(t);
        if (i % 10 == 3)
            out.push_back(t + random_token(rng, 1, 30)); // past 24 bytes, or another trio
        if (i % 10 == 7)
            out.push_back(t.substr(0, 9 + rng() % 8)); // a pair that begins it
    }
    for (int i = 0; i < 120000; ++i)
        out.push_back(trios[rng() % trios.size()]);
    return out;
}

// New keys of 4 to 8 bytes, among which one token in `every` is one of
// 50 keys of up to three bytes: too few keys to open the tiny set, but
// once the short keys' store is open, many of the tokens it takes.
std::vector<std::string> short_new_among_tiny(int every) {
    std::mt19937_64 rng(18);
    const std::vector<std::string> tiny = random_tokens(19, 50, 1, 3);
    std::vector<std::string> out;
    for (int i = 0; i < 60000; ++i)
        out.push_back(i % every == 0 ? tiny[rng() % tiny.size()] : random_token(rng, 4, 8));
    return out;
}
std::vector<std::string> short_new_among_many_tiny() { return short_new_among_tiny(3); }
std::vector<std::string> short_new_among_few_tiny() { return short_new_among_tiny(20); }

const TableCase table_cases[] = {
    // One token in three: the tiny set opens beside the store.
    {"tiny_tokens_among_a_store_open_the_tiny_set", short_new_among_many_tiny, true, true, false, false, true},
    // One in twenty: the store takes them.
    {"few_tiny_tokens_among_a_store_stay_in_it", short_new_among_few_tiny, true, true, false, false, false},
    {"vocabulary_stays_wide", vocabulary, false, false, false, false, false},
    {"short_keys_all_new_open_the_store", short_new, true, true, false, false, true},
    // Their repeats stay in the store, its buckets made distinct.
    {"short_keys_then_repeats_stay_in_the_store", short_new_then_repeated, true, true, true, false, true},
    {"pairs_all_new_open_their_store", pairs_new, true, false, false, true, false},
    // Of 11 bytes, some come again before their store opens.
    {"pairs_with_a_prefix_open_their_store", pairs_sharing_a_prefix, true, false, false, true, false, false, true,
     true},
    {"pairs_then_the_shorts_open_both_stores", pairs_then_shorts_new, true, true, false, true, false, false, true,
     false, true},
    {"shorts_that_begin_pairs_among_tiny_and_long_keys_open_both_stores",
     shorts_beginning_pairs_among_tiny_and_long_keys, true, true, false, true, true, false, true, false, true},
    {"long_keys_go_narrow", long_new, true, false, false, false, false},
    {"few_long_keys_go_narrow", few_long_keys_then_again, true, false, false, false, false, false, true, true},
    // Nearly all over 16 bytes: the slots go narrow, and the repeats are
    // found in the arena.
    {"prefixes_of_each_other", prefixes_of_each_other, true, false, false, false, false, false, true, true},
    // Once the tiny set answers the tokens of up to three bytes, the longer
    // ones, all new, are most of the tokens the table takes: their store
    // opens. Their repeats come, too few to make its buckets distinct.
    {"tiny_keys_open_the_tiny_set", tiny_then_repeated, true, true, false, false, true},
    // Its keys of 9 to 16 bytes, all new, are fewer than half of the keys:
    // their store stays shut. Its table of 2^16 narrow
    // slots, larger than the whole input, fills to half instead of growing.
    {"few_tiny_keys_stay_in_the_slots", few_tiny_among_long, true, false, false, false, false, true},
    // Two words an entry for 135 K long keys: more than 2^18 slots hold.
    {"long_keys_near_the_end_fill_the_slots", long_new_then_repeated_near_the_end, true, false, false, false, false,
     true, false, true},
    {"trios_then_pairs_open_their_stores_among_longer_keys", trios_among_their_prefixes_then_repeated, true, false,
     true, true, false, false, true, false, true, true},
};

class Table : public ::testing::TestWithParam<TableCase> {};

TEST_P(Table, ListsAsASetInTheFormsNamed) {
    const TableCase &c = GetParam();
    const std::vector<std::string> tokens = c.tokens();
    Forms seen, seen_own;
    const std::vector<std::string> listed = run_table(tokens, seen);
    const std::set<std::string> want(tokens.begin(), tokens.end());
    EXPECT_EQ(listed, std::vector<std::string>(want.begin(), want.end()));
    EXPECT_EQ(seen.long_room, c.long_room) << "room for the long keys' entries in the slots";
    EXPECT_EQ(run_table(tokens, seen_own, true), listed) << "entries in memory of their own";
    EXPECT_EQ(seen.narrow, c.narrow) << "slots went narrow";
    EXPECT_EQ(seen.store, c.store) << "store of short keys opened";
    EXPECT_EQ(seen.made_distinct, c.made_distinct) << "a store's bucket made distinct";
    EXPECT_EQ(seen.pairs, c.pairs) << "store of pairs opened";
    EXPECT_EQ(seen.trios, c.trios) << "store of trios opened";
    EXPECT_EQ(seen.aside > 0, c.store || c.pairs || c.trios || c.tiny) << "tokens added aside, the view kept";
    EXPECT_EQ(seen.found_long > 0, c.long_repeats) << "tokens found in the arena, the view kept";
    EXPECT_EQ(seen.unlooked > 0, c.long_with_store) << "long tokens not looked up, a store open";
    EXPECT_EQ(seen.tiny, c.tiny) << "lookups in the tiny set";
    EXPECT_EQ(seen.filled, c.filled) << "slots filled past their limit";
    const bool shorts = std::any_of(tokens.begin(), tokens.end(), [](const std::string &t) { return t.size() <= 8; });
    EXPECT_EQ(seen.together > 0, c.pairs && shorts) << "short keys listed together with the pairs";
}

INSTANTIATE_TEST_SUITE_P(Shapes, Table, ::testing::ValuesIn(table_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// In the tiny form the slots are asked for ahead only while they hold
// many keys other than the tiny set's (ahead_from_keys, 256 in the tests'
// sizes); the tiny set's words always. Whichever way, the listing is the
// set's.
struct AheadCase {
    const char *name;
    std::vector<std::string> (*tokens)();
    bool ahead, not_ahead; // blocks of the tiny form seen each way
    bool store;            // the short keys' store opened
};

// Keys of up to three bytes alone, many times over: the slots keep only
// those taken before the tiny set opened.
std::vector<std::string> tiny_keys_alone() {
    std::mt19937_64 rng(14);
    std::vector<std::string> out;
    for (int i = 0; i < 40000; ++i)
        out.push_back(random_token(rng, 1, 3));
    return out;
}

// 600 keys of 4 to 8 bytes, then they again and again among keys of up
// to three bytes: they stay in the slots, looked up there (more would
// open the short keys' store, in the tests' sizes).
std::vector<std::string> tiny_keys_among_a_vocabulary() {
    std::mt19937_64 rng(15);
    const std::vector<std::string> words = random_tokens(16, 600, 4, 8);
    std::vector<std::string> out = words;
    for (int i = 0; i < 40000; ++i)
        out.push_back(i % 4 == 3 ? words[rng() % words.size()] : random_token(rng, 1, 3));
    return out;
}

// The same, then new keys of 4 to 8 bytes among them, which open their
// store: it takes the vocabulary, and the slots hold few keys.
std::vector<std::string> a_vocabulary_then_new_short_keys() {
    std::mt19937_64 rng(17);
    std::vector<std::string> out = tiny_keys_among_a_vocabulary();
    for (int i = 0; i < 40000; ++i)
        out.push_back(i % 2 == 1 ? random_token(rng, 4, 8) : random_token(rng, 1, 3));
    return out;
}

const AheadCase ahead_cases[] = {
    {"tiny_keys_alone_not_ahead", tiny_keys_alone, false, true, false},
    {"a_vocabulary_beside_them_ahead", tiny_keys_among_a_vocabulary, true, false, false},
    {"ahead_until_a_store_takes_the_vocabulary", a_vocabulary_then_new_short_keys, true, true, true},
};

class TinyAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(TinyAhead, AsksForSlotsAheadWhereTheyHoldManyKeys) {
    const AheadCase &c = GetParam();
    const std::vector<std::string> tokens = c.tokens();
    Forms seen;
    const std::vector<std::string> listed = run_table(tokens, seen);
    const std::set<std::string> want(tokens.begin(), tokens.end());
    EXPECT_EQ(listed, std::vector<std::string>(want.begin(), want.end()));
    EXPECT_TRUE(seen.tiny) << "lookups in the tiny set";
    EXPECT_EQ(seen.tiny_ahead, c.ahead) << "slots asked for ahead in the tiny form";
    EXPECT_EQ(seen.tiny_not_ahead, c.not_ahead) << "slots not asked for ahead in the tiny form";
    EXPECT_EQ(seen.store, c.store) << "store of short keys opened";
}

INSTANTIATE_TEST_SUITE_P(Shapes, TinyAhead, ::testing::ValuesIn(ahead_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The slots' sort of their short keys, and the room after them: given
// where the free slots hold it, up to the last word, and not where they
// fall one short; wide slots or narrow. The room given is filled to its
// end (a block cut too short shows under the sanitizers), and the sorted
// keys before it must stay as they were.
struct RoomCase {
    const char *name;
    bool wide;
    std::size_t keys, room;
    bool given;
};

const RoomCase room_cases[] = {
    {"no_room_asked", true, 100, 0, true},
    {"wide_room_to_the_last_slot", true, 100, (std::size_t{2} << growth::initial_bits) - 100, true},
    {"wide_room_one_word_short", true, 100, (std::size_t{2} << growth::initial_bits) - 99, false},
    {"narrow_room_to_the_last_slot", false, 300, (std::size_t{1} << growth::initial_bits) - 300, true},
    {"narrow_room_one_word_short", false, 300, (std::size_t{1} << growth::initial_bits) - 299, false},
    {"no_keys_all_room", false, 0, std::size_t{1} << growth::initial_bits, true},
};

class SlotsRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(SlotsRoom, SortedKeysThenTheRoomAsked) {
    const RoomCase &c = GetParam();
    Slots slots;
    if (!c.wide)
        slots.rebuild(growth::initial_bits, false, false, [](std::uint64_t w) { return w; }, [](auto &&) {});
    ASSERT_EQ(slots.wide(), c.wide);
    std::mt19937_64 rng(9);
    std::set<std::uint64_t> want; // big-endian words, as sorted
    while (want.size() < c.keys) {
        const std::uint64_t w = (rng() & 0x00ffffffffffff00) | 1; // a short key of 7 bytes
        const auto r = c.wide ? slots.insert_short<true>(hash_word(fixed_key, w), w, 0)
                              : slots.insert_short<false>(hash_word(fixed_key, w), w, 0);
        if (r.added)
            want.insert(byteswap64(w));
    }
    const Slots::Sorted s = slots.sort_shorts(c.room);
    ASSERT_EQ(s.count, c.keys);
    EXPECT_EQ(s.room != nullptr, c.given);
    if (s.room != nullptr) {
        EXPECT_EQ(s.room, s.shorts + s.count);
        std::fill(s.room, s.room + c.room, ~std::uint64_t{0});
    }
    EXPECT_EQ(std::vector<std::uint64_t>(s.shorts, s.shorts + s.count),
              std::vector<std::uint64_t>(want.begin(), want.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotsRoom, ::testing::ValuesIn(room_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
