// The floor of a run on ./test.txt, piece by piece, and the phases of
// toklist's own run on it, each timed in this process. A helper of the
// benchmark, not installed. Usage, in the directory of test.txt:
//
//     toklist-floor [REPEATS] >/dev/null
//
// The echo and the listing go to standard output, as toklist's do; the
// table goes to standard error, each figure the median of REPEATS runs
// (7 by default), in seconds, as four lines: the keys; "pieces" and
// "phases", each followed by names and figures; "repeats", the least
// and the most of the repeats' whole over their floor.
//
// The pieces are what any program that echoes the tokens and lists the
// distinct ones must do, each with the same code toklist uses for it:
//   split      read in toklist's blocks, split, copy each token out;
//   + hash     and hash each token as the table does;
//   + probe    and read one slot a token, asked ahead as the table asks,
//              of a table already at its final size, made untimed;
//   + confirm  and, for a token of over eight bytes, read the first
//              bytes of the key its slot names, in an arena of the
//              distinct keys in the order they came, made untimed: the
//              second read such a token costs where its key is kept
//              apart from its slot, and which waits on the first. Left
//              out of the floor (a store or a wide slot spares it);
//              beside the echo, it shows what the long tokens' keys cost;
//   table      the first touch of that table's pages;
//   keys       the first touch of the bytes of the distinct keys longer
//              than a slot's eight, copied once;
//   sort       a radix sort of one word a distinct key: lsd_sort on all
//              of them, and split by their top bits first, then lsd_sort
//              on each run; the floor takes the faster;
//   list       the listing's bytes, the distinct keys already in order.
// floor = probe (which holds split and hash), table, keys, sort and list.
// The memory each piece first touches was freed by the one before, as
// the phases' is: their figures compare with each other, and a run of
// its own, on pages never touched, may pay more for its first touch.
// The phases are toklist's run itself, with its hash key: the echo (with
// the table's growth and its stores), the table's finish() (the sorts of
// its keys) and the listing (merge and output).

#include "arena.h"
#include "config.h"
#include "echo.h"
#include "key.h"
#include "listing.h"
#include "output.h"
#include "platform.h"
#include "reader.h"
#include "run.h"
#include "sizes.h"
#include "sorts.h"
#include "splitter.h"
#include "table.h"
#include "words.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using namespace toklist;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The input, opened afresh for each pass, as each run of a program opens
// it; a helper without it has nothing to time.
void must_be_open(const OpenInput &in) {
    if (!in) {
        std::fprintf(stderr, "toklist-floor: cannot open %s\n", input_name);
        std::exit(1);
    }
}

// Every token of the input, through toklist's reader and splitter.
template <typename Each> [[TOKLIST_HOT]] void each_block(Each &&each) {
    const OpenInput in;
    must_be_open(in);
    Reader reader(in.get());
    Splitter split;
    while (reader.refill(split.settle()))
        each(reader, split, false);
    each(reader, split, true);
}

// A pass over the tokens: on_token(tok) for each, in the pieces toklist
// splits and drains.
template <typename OnToken> [[TOKLIST_HOT]] void each_token(OnToken &&on_token) {
    each_block([&](Reader &reader, Splitter &split, bool last) {
        if (last) {
            split.finish(reader.data(), on_token);
            return;
        }
        for (std::size_t end = split.scanned(); end < reader.size();) {
            end = std::min(reader.size(), end + Echo::piece);
            split.scan(reader.data(), end, on_token);
        }
    });
}

// The distinct keys, gathered untimed: their bytes one after the other
// in byte order, and those longer than eight bytes in the order they
// came, so that the pieces that copy them read memory in order.
struct Distinct {
    std::string sorted, longs;
    std::vector<std::string_view> keys; // into sorted
    std::vector<std::size_t> long_sizes; // of those in longs, in order
};

Distinct gather() {
    std::unordered_set<std::string> seen;
    Distinct d;
    each_token([&](std::string_view tok) {
        if (seen.emplace(tok).second && tok.size() > 8)
            d.longs += tok, d.long_sizes.push_back(tok.size());
    });
    std::vector<std::string> keys(seen.begin(), seen.end());
    seen.clear();
    std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    std::vector<std::size_t> at;
    for (const std::string &k : keys)
        at.push_back(d.sorted.size()), d.sorted += k;
    d.sorted.append(slack, '\0');
    for (std::size_t i = 0; i < keys.size(); ++i)
        d.keys.emplace_back(d.sorted.data() + at[i], keys[i].size());
    return d;
}

volatile std::uint64_t sink;

// Levels of the floor, each a pass of its own.
enum class Level { split, hash, probe, confirm };

// For Level::confirm, the slot of each key of over eight bytes holds its
// place in `arena`.
template <Level L>
[[TOKLIST_HOT]] double pass(const HashKey &key, const std::uint64_t *slots, int shift, const Arena *arena = nullptr) {
    const auto t = Clock::now();
    Output out;
    std::uint64_t acc = 0;
    constexpr std::size_t ahead = TokenTable::lookahead;
    std::string_view ring[ahead];
    std::uint64_t asked[ahead];
    std::size_t n = 0;
    // What a token's slot gives: for a token of over eight bytes, the
    // first bytes of the key it names (a read that waits on the slot's),
    // for the others those of the arena's first key, in the cache, so that
    // no branch on the token's length is counted as the floor's.
    auto look = [&](std::string_view tok, std::uint64_t slot) -> std::uint64_t {
        if constexpr (L != Level::confirm) {
            return slot;
        } else {
            const std::string_view k = arena->at(tok.size() > 8 ? slot : 0);
            return load_le(k.data()) ^ load_le(tok.data());
        }
    };
    each_block([&](Reader &reader, Splitter &split, bool last) {
        out.reserve(reader.size());
        char *pos = out.cursor();
        auto put = [&](std::string_view tok) {
            if constexpr (L == Level::split) {
                pos = Output::copy(pos, tok);
            } else if constexpr (L == Level::hash) {
                acc += hash_bytes(key, tok.data(), tok.size());
                pos = Output::copy(pos, tok);
            } else {
                const std::size_t r = n++ % ahead;
                if (n > ahead) {
                    acc += look(ring[r], slots[asked[r]]);
                    pos = Output::copy(pos, ring[r]);
                }
                ring[r] = tok;
                asked[r] = hash_bytes(key, tok.data(), tok.size()) >> shift;
                prefetch(&slots[asked[r]]);
            }
        };
        if (last)
            split.finish(reader.data(), put);
        else
            for (std::size_t end = split.scanned(); end < reader.size();) {
                end = std::min(reader.size(), end + Echo::piece);
                split.scan(reader.data(), end, put);
            }
        if constexpr (L >= Level::probe) { // the tokens in flight point into this block
            for (std::size_t i = n > ahead ? n - ahead : 0; i < n; ++i) {
                acc += look(ring[i % ahead], slots[asked[i % ahead]]);
                pos = Output::copy(pos, ring[i % ahead]);
            }
            n = 0;
        }
        out.set_cursor(pos);
    });
    out.flush();
    sink = acc;
    return seconds_since(t);
}

double table_touch(std::size_t slots) {
    const auto t = Clock::now();
    Array<std::uint64_t> a = allocate_probed<std::uint64_t>(slots);
    for (std::size_t i = 0; i < slots; i += 512) // a page holds 512 slots
        a[i] = i;
    sink = a[slots / 2];
    return seconds_since(t);
}

double key_touch(const Distinct &d) {
    const auto t = Clock::now();
    Array<char> a = allocate<char>(d.longs.size() + 1);
    std::memcpy(a.get(), d.longs.data(), d.longs.size());
    sink = static_cast<unsigned char>(a[d.longs.size() / 2]);
    return seconds_since(t);
}

// The keys' first words, in no order, as a table holds them.
Array<std::uint64_t> first_words(const Distinct &d) {
    const std::size_t n = d.keys.size();
    Array<std::uint64_t> a = allocate<std::uint64_t>(n + 1);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = byteswap64(first_word(d.keys[i]));
    std::shuffle(a.get(), a.get() + n, std::mt19937_64(n));
    return a;
}

// lsd_sort over all the words at once.
double word_sort(const Distinct &d) {
    const std::size_t n = d.keys.size();
    Array<std::uint64_t> a = first_words(d), tmp = allocate<std::uint64_t>(n + 1);
    const auto t = Clock::now();
    const std::uint64_t *s = lsd_sort(a.get(), tmp.get(), n, false);
    sink = n ? s[n / 2] : 0;
    return seconds_since(t);
}

// One pass that splits the words by their top 12 bits, then lsd_sort on
// each run, which fits in the cache where the keys are many.
double split_word_sort(const Distinct &d) {
    const std::size_t n = d.keys.size();
    constexpr int bits = 12;
    Array<std::uint64_t> a = first_words(d), tmp = allocate<std::uint64_t>(n + 1);
    const auto t = Clock::now();
    std::vector<std::size_t> at(std::size_t{1} << bits, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++at[a[i] >> (64 - bits)];
    std::size_t sum = 0;
    for (std::size_t &c : at)
        sum += std::exchange(c, sum);
    std::vector<std::size_t> from(at);
    for (std::size_t i = 0; i < n; ++i)
        tmp[at[a[i] >> (64 - bits)]++] = a[i];
    std::uint64_t acc = 0;
    for (std::size_t b = 0; b < at.size(); ++b) {
        const std::size_t m = at[b] - from[b];
        const std::uint64_t *s = lsd_sort(tmp.get() + from[b], a.get() + from[b], m, false);
        acc += m ? s[m / 2] : 0;
    }
    sink = acc;
    return seconds_since(t);
}

double listing(const Distinct &d) {
    const auto t = Clock::now();
    Output out;
    for (std::string_view k : d.keys) {
        out.put(k);
        out.put_newline();
    }
    out.flush();
    return seconds_since(t);
}

struct Phases {
    double echo, finish, list;
};

// run() in run.h, with its pieces and clocks between them (no sandbox:
// the repeats open the input again).
[[TOKLIST_HOT]] Phases phases() {
    const OpenInput in;
    must_be_open(in);
    Output out;
    Reader reader(in.get());
    Splitter split;
    TokenTable table(hash_key());
    Echo echo(table, out);
    const auto t0 = Clock::now();
    echo_input(in.get(), reader, split, table, echo);
    const auto t1 = Clock::now();
    const TokenTable::Keys keys = table.finish();
    const auto t2 = Clock::now();
    list_keys(keys, out);
    out.flush();
    const auto t3 = Clock::now();
    auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    return {s(t0, t1), s(t1, t2), s(t2, t3)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const Distinct d = gather();
    const HashKey key = hash_key();
    const int bits = growth::bits_for(d.keys.size(), growth::initial_bits);
    const std::size_t slots = std::size_t{1} << bits;
    const Array<std::uint64_t> table = allocate_probed<std::uint64_t>(slots);
    for (std::size_t i = 0; i < slots; ++i)
        table[i] = i;
    // The long keys in an arena, each slot naming the last key that
    // hashes to it (the others' tokens read that key instead, as far off
    // in memory); the short keys' slots as they were. The arena's first
    // key, at 0, is the one read for the short tokens.
    Arena arena;
    arena.add("short tokens");
    auto slot_of = [&](std::string_view k) -> std::uint64_t & {
        return table[hash_bytes(key, k.data(), k.size()) >> (64 - bits)];
    };
    auto each_long = [&](auto &&f) {
        for (std::size_t i = 0, at = 0; i < d.long_sizes.size(); at += d.long_sizes[i++])
            f(std::string_view(d.longs.data() + at, d.long_sizes[i]));
    };
    each_long([&](std::string_view k) { slot_of(k) = arena.add(k); });
    std::size_t named = 0;
    each_long([&](std::string_view k) { named += arena.at(slot_of(k)) == k; });

    enum { split, hash, probe, confirm, touch, keys, sort, split_sort, list, echo, finish, merge, count };
    std::vector<std::vector<double>> t(count);
    for (int r = 0; r < repeats; ++r) {
        t[split].push_back(pass<Level::split>(key, table.get(), 64 - bits));
        t[hash].push_back(pass<Level::hash>(key, table.get(), 64 - bits));
        t[probe].push_back(pass<Level::probe>(key, table.get(), 64 - bits));
        t[confirm].push_back(pass<Level::confirm>(key, table.get(), 64 - bits, &arena));
        t[touch].push_back(table_touch(slots));
        t[keys].push_back(key_touch(d));
        t[sort].push_back(word_sort(d));
        t[split_sort].push_back(split_word_sort(d));
        t[list].push_back(listing(d));
        const Phases p = phases();
        t[echo].push_back(p.echo), t[finish].push_back(p.finish), t[merge].push_back(p.list);
    }
    std::vector<double> m(count);
    for (int i = 0; i < count; ++i)
        m[i] = median(t[i]);
    const double floor = m[probe] + m[touch] + m[keys] + std::min(m[sort], m[split_sort]) + m[list];
    std::fprintf(stderr,
                 "distinct %zu keys, %zu bytes in those over 8 bytes, %zu of the %zu named by their slot for +confirm "
                 "(the others share it); table of 2^%d slots; medians of %d\n",
                 d.keys.size(), d.longs.size(), named, d.long_sizes.size(), bits, repeats);
    std::fprintf(stderr,
                 "pieces split %.4f hash %.4f probe %.4f confirm %.4f table %.4f keys %.4f sort %.4f split-sort %.4f "
                 "list %.4f floor %.4f\n",
                 m[split], m[hash], m[probe], m[confirm], m[touch], m[keys], m[sort], m[split_sort], m[list], floor);
    std::fprintf(stderr, "phases echo %.4f finish %.4f listing %.4f whole %.4f\n", m[echo], m[finish], m[merge],
                 m[echo] + m[finish] + m[merge]);
    // The whole over the floor of each repeat, whose spread is the
    // machine's as much as a pair's is.
    std::vector<double> ratio;
    for (int r = 0; r < repeats; ++r)
        ratio.push_back((t[echo][r] + t[finish][r] + t[merge][r]) /
                        (t[probe][r] + t[touch][r] + t[keys][r] + std::min(t[sort][r], t[split_sort][r]) + t[list][r]));
    std::sort(ratio.begin(), ratio.end());
    std::fprintf(stderr, "repeats whole-over-floor-least %.3f whole-over-floor-most %.3f\n", ratio.front(),
                 ratio.back());
    return 0;
}
