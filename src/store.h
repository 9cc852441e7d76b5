// The sorted store: where the keys of up to 24 bytes go once nearly every
// token is new, kept in buckets by their leading bytes and sorted there,
// instead of in the hash table. Standard library only, with the store's
// pieces and the sorts.

#pragma once

#include "bits.h"
#include "estimate.h"
#include "memory.h"
#include "sorts.h"
#include "store_chunks.h"
#include "store_forms.h"
#include "store_map.h"
#include "tuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

namespace toklist {
namespace {

// Keys of one form (ShortKeys, PairKeys or TrioKeys, store_forms.h),
// each appended to one of about a thousand buckets in key order, chosen
// through the bucket map. A key added costs an append to a bucket whose end is in the
// cache, where the table would cost a slot fetched from anywhere in
// memory, and the listing sorts each bucket in the cache.
//
// A key added twice is kept twice, until its bucket is made distinct:
// where the buckets hold many repeats (see look()), each bucket that has
// grown by its room since it last was. Its keys are then left sorted, and
// the next time only those added since are sorted, then merged with
// them. So a repeat costs an append and a share of a pass over its bucket
// in the cache, and the memory stays within a small constant of the
// distinct keys, whatever the input repeats: the store never gives its
// keys back to the table.
template <typename Form> class SortedStore {
  public:
    using Key = typename Form::Key;
    static constexpr std::size_t units = Form::units;
    static constexpr std::size_t bucket_count = tuning::bucket_count;

    // Sets the buckets up from the keys first seen, `keys` of them, which
    // each(f) hands to f(key, hash), as add() takes them: each bucket
    // takes about as many. Call once, before add().
    template <typename Each> void open(std::size_t keys, Each &&each) {
        form_.learn(keys, each);
        map_.build(keys, bucket_count, [&](auto &&count) {
            each([&](const Key &k, std::uint64_t) { count(form_.top(Form::order(k))); });
        });
        buckets_ = allocate<Bucket>(bucket_count, true);
        for (std::size_t i = 0; i < bucket_count; ++i) {
            buckets_[i].n = Pool::chunk_units; // no chunk yet: the first add() takes one
            buckets_[i].stride = static_cast<std::uint32_t>(form_.stride_of(i, bucket_count));
            buckets_[i].due = least_due;
        }
        scratch_ = allocate<std::uint64_t>(scratch_words);
        each([&](const Key &k, std::uint64_t hash) { add(k, hash); });
        flush();
    }

    // A key, with its hash. Keys are put in their buckets `batch` at a
    // time: a key's bucket is a look in the map, then in the bucket's
    // record, then a write at its end, each likely a miss of the first
    // level cache; one key after another, each waited for the one before,
    // where a batch has them all asked for at once.
    [[gnu::always_inline]] void add(const Key &k, std::uint64_t hash) {
        pending_[pending_count_] = {Form::order(k), hash};
        if (++pending_count_ == batch) [[unlikely]]
            flush();
    }

    // Asked once a block: whether the buckets hold more memory than the
    // table would for the distinct keys estimated (Form::table_bytes a
    // key), from which on each bucket is made distinct as it grows by its
    // room; and the share of the keys added that repeat, for the room.
    // Below that, the passes over the buckets cost time for memory that
    // the table would have taken as well: with the store's keys made
    // distinct from half as many again, the bench's halfrepeat, of which
    // nearly half the tokens repeat, ran slower (docs/measurements.md).
    void look() {
        const std::size_t e = estimate(); // the keys pending put first
        repeats_held_ = std::uint64_t{held_} * (units * sizeof(std::uint64_t)) > std::uint64_t{e} * Form::table_bytes;
        if (added_ > 0)
            repeat_share_ = 1 - static_cast<double>(std::min<std::uint64_t>(e, added_)) / static_cast<double>(added_);
    }

    // The distinct keys added, estimated.
    std::size_t estimate() {
        flush();
        return distinct_.estimate();
    }

    // Sorts bucket i and returns its keys, each once: the buckets, from 0
    // on, come in key order, and each is best listed as soon as it is
    // sorted, while it is in the cache. Out of line: inlined into the
    // listing, the sort took registers from the run's own loop, which
    // never opens a store.
    [[gnu::noinline]] std::pair<const Key *, const Key *> sorted_bucket(std::size_t i) {
        flush();
        const auto [w, words] = distinct_words(i);
        if (Form::stride(buckets_[i].stride) == 1) // words, widened to keys in place
            return form_.widen(w, words);
        return {as_keys(w), as_keys(w) + words / units};
    }

    bool is_open() const { return map_.built(); }

    // Keys added, repeats too, those made distinct too.
    std::uint64_t added() const { return added_ + pending_count_; }

    // Keys in the buckets, repeats too, and how many times a bucket was
    // made distinct: for the tests.
    std::size_t held() const { return held_ + pending_count_; }
    std::size_t made_distinct() const { return made_distinct_; }
    // How many times a bucket's keys made distinct before were merged with
    // those added since, and how many keys of each: for the tests.
    struct Merged {
        std::size_t times = 0, kept = 0, since = 0;
    };
    Merged merged() const { return merged_; }
    // The share of the keys added that repeat, as the last look() saw it,
    // and the room of a bucket of `words` distinct keys' words: for the
    // tests.
    double repeat_share() const { return repeat_share_; }
    std::size_t room_of(std::size_t words) const { return room(words); }
    // The words of the chunks its buckets have taken: for the tests.
    std::size_t chunk_words() const { return pool_.fresh_chunks() * Pool::chunk_units; }

    SortedStore() = default;
    SortedStore(const SortedStore &) = delete;
    SortedStore &operator=(const SortedStore &) = delete;

  private:
    using Pool = ChunkPool<units>;

    static constexpr std::size_t batch = tuning::batch;
    struct Pending {
        Key be;
        std::uint64_t hash;
    };

    // The keys added since the last flush, into their buckets: first the
    // buckets' records asked for, then the keys written. The line that a
    // key is written to was asked for as the keys before it in its bucket
    // were written (below), long before; asked for again here, with the
    // records just asked for to read its address from, it cost more than
    // it saved.
    [[gnu::noinline]] void flush() {
        std::array<std::uint32_t, batch> to;
        const std::size_t n = pending_count_;
        // Where the keys first seen shared no prefix, every key goes
        // through the map, by its first two bytes: no test of a prefix a
        // key, nor a shift. The form is copied, to stay in registers: a
        // store to `to` may alias its int members.
        auto ask = [&](auto &&bucket_of) {
            for (std::size_t i = 0; i < n; ++i) {
                to[i] = static_cast<std::uint32_t>(bucket_of(pending_[i].be));
                prefetch(&buckets_[to[i]]);
            }
        };
        const Form form = form_;
        if (form.prefix_bytes() == 0)
            ask([&](const Key &be) { return map_[Form::lead(be)]; });
        else
            ask([&](const Key &be) { return bucket(form, be); });
        for (std::size_t i = 0; i < n; ++i) {
            Bucket &b = buckets_[to[i]];
            const std::size_t stride = Form::stride(b.stride);
            if (b.n + stride > Pool::chunk_units) [[unlikely]] {
                if (Pool::words_in(b) >= b.due)
                    make_distinct(to[i]);
                if (b.n + stride > Pool::chunk_units)
                    pool_.next_chunk(b);
            }
            b.n += static_cast<std::uint32_t>(Form::put(b.words + b.n, pending_[i].be, stride));
            // Each bucket's end moves on its own, too many streams for the
            // machine to foresee: its lines are asked for two ahead, long
            // before they are written. Near a chunk's end they fall in the
            // next chunk, or in the pool block's slack.
            prefetch_for_write(b.words + b.n + 16);
            distinct_.add(pending_[i].hash);
        }
        held_ += n, added_ += n;
        pending_count_ = 0;
    }

    // Bucket i's keys, each once and sorted, in place of what it held,
    // once it has grown by its room since they last were (or since it was
    // last looked at, where the buckets held few repeats: then it grows by
    // its room again first). Sorted, not through a set of its keys in the
    // cache (one probe a key): the keys made distinct before are sorted
    // already, and those added since, a share of them, are sorted apart
    // and merged with them in one pass (docs/measurements.md).
    [[gnu::noinline]] void make_distinct(std::size_t i) {
        Bucket &b = buckets_[i];
        const std::size_t had = Pool::words_in(b), stride = Form::stride(b.stride);
        if (!repeats_held_) {
            b.due = had + room(had);
            return;
        }
        ++made_distinct_;
        const auto [w, words] = distinct_words(i);
        kept_[i] = pool_.rewrite(b, w, words);
        large_.reset();
        held_ -= (had - words) / stride;
        b.due = std::max(words + room(words), least_due);
    }

    // How many words a bucket of `words` distinct keys' words takes before
    // it is next made distinct: as many as hold, at the share of repeats
    // among the keys added so far, a room_share of its words in repeats;
    // at most as many again. So the repeats a bucket holds stay within a
    // share of its keys, and the fewer of its keys repeat, the fewer its
    // passes: a pass for a bucket's few repeats cost more than the memory
    // it gave back.
    std::size_t room(std::size_t words) const {
        const double most = 1 / (static_cast<double>(Form::room_share) * std::max(repeat_share_, 1.0 / 1024));
        return static_cast<std::size_t>(static_cast<double>(words) * std::min(1.0, most));
    }

    // The keys of bucket i sorted, each once, in its own words (stride
    // words a key): where they are, in the scratch or in large_, and how
    // many words.
    std::pair<std::uint64_t *, std::size_t> distinct_words(std::size_t i) {
        const Bucket &b = buckets_[i];
        const std::size_t stride = Form::stride(b.stride);
        const std::size_t n = Pool::words_in(b) / stride;
        std::uint64_t *a = scratch_.get();
        // Short keys, and a narrow bucket's second words, are sorted as
        // words; pairs as pairs.
        const bool as_words = stride == 1;
        if (n <= scratch_keys) {
            const typename Pool::Rewritten at = kept_[i];
            const std::size_t kept = at.before + at.last;
            const std::size_t since = Pool::gather_apart(b, at, a, a + kept);
            if (as_words)
                return merged(a, kept, since, a + scratch_words / 2);
            const auto [k, keys] = merged(as_keys(a), kept / units, since / units, as_keys(a) + scratch_keys);
            return {reinterpret_cast<std::uint64_t *>(k), keys * units};
        }
        // A bucket far larger than the others: a copy of its own, sorted
        // in place through the scratch; pairs through a second copy, by
        // split_sort, whose runs then fit the caches (std::sort there held
        // much of a run on ten-byte keys in their millions: see
        // docs/measurements.md). Room for its words as pairs, for the
        // listing's widening.
        large_.reset(); // the last one's, listed already: not both at once
        const bool split = !as_words && n <= split_sort_most;
        large_ = allocate<std::uint64_t>(n * units * (split ? 2 : 1));
        std::uint64_t *w = large_.get();
        Pool::gather(b, w);
        if (as_words) {
            sort_words(w, n, a, scratch_words);
            return {w, drop_repeats(w, n)};
        }
        Key *k = as_keys(w);
        if constexpr (units > 1) { // short keys are all sorted as words, above
            if (split)
                k = split_sort(as_keys(w), as_keys(w) + n, n);
            else
                std::sort(k, k + n);
        }
        return {reinterpret_cast<std::uint64_t *>(k), drop_repeats(k, n) * units};
    }

    // The keys at a: `kept` sorted, each once (as the bucket's last
    // rewrite left them), then `since` more as they came; the `since`
    // sorted and merged with the kept ones, each key once, through `out`
    // (room for as many). Returns where they are and how many.
    template <typename T> std::pair<T *, std::size_t> merged(T *a, std::size_t kept, std::size_t since, T *out) {
        T *s = lsd_sort(a + kept, out, since);
        if (s == out)
            std::copy(out, out + since, a + kept);
        const std::size_t m = drop_repeats(a + kept, since);
        if (kept == 0)
            return {a, m};
        ++merged_.times, merged_.kept += kept, merged_.since += since;
        return {out, merge_distinct(a, kept, a + kept, m, out)};
    }

    // A bucket of up to scratch_keys keys is sorted in the scratch, which
    // holds twice as many: 2 MiB (of trios, a power of two of them: 1.5
    // MiB), its passes in order, which the last level of the cache serves.
    // A larger one takes a copy of its own, where short keys are split in
    // place first, a byte at a time, each move to anywhere in the copy,
    // and pairs and trios go to split_sort. Buckets a few times the
    // others (numbers that count up, whose leading bytes take few values)
    // cost more so than through a scratch of half the size (docs/
    // measurements.md).
    static constexpr std::size_t scratch_keys =
        std::min(tuning::sizes.store_scratch_keys_most, std::bit_floor(huge_page / 2 / sizeof(Key)));
    static constexpr std::size_t scratch_words = 2 * scratch_keys * units;
    // A bucket is first made distinct once it holds two chunks: fewer
    // would sort small buckets over and over for a few repeats.
    static constexpr std::size_t least_due = tuning::least_due_chunks * Pool::chunk_units;

    static Key *as_keys(std::uint64_t *w) { return reinterpret_cast<Key *>(w); }

    std::size_t bucket(const Form &form, const Key &be) const {
        if (const int side = form.outside(be); side != 0)
            return side < 0 ? 0 : bucket_count - 1;
        return map_[form.top(be)];
    }

    Form form_;
    BucketMap map_;
    Array<Bucket> buckets_; // in key order
    Pool pool_;
    Array<std::uint64_t> scratch_;
    Array<std::uint64_t> large_; // the last bucket sorted, if too large for the scratch
    // Where each bucket's keys were last made distinct, sorted: those that
    // came since are sorted apart and merged with them.
    Array<typename Pool::Rewritten> kept_ = allocate<typename Pool::Rewritten>(bucket_count, true);
    DistinctEstimate distinct_;
    std::array<Pending, batch> pending_;
    std::size_t pending_count_ = 0;
    std::size_t held_ = 0;         // keys in the buckets, repeats too
    std::size_t made_distinct_ = 0; // buckets made distinct
    Merged merged_;                 // kept keys merged with those added since
    bool repeats_held_ = false;    // many repeats among them, at the last look()
    std::uint64_t added_ = 0;      // keys added, repeats too, those made distinct too
    double repeat_share_ = 1;      // of them, the share that repeat, at the last look()
};

// The keys of a sorted store (none without one), bucket by bucket, each
// bucket sorted when it is reached, each key once.
template <typename Store> class StoreCursor {
  public:
    using Key = typename Store::Key;
    explicit StoreCursor(Store *store) : store_(store) { reach(); }
    bool more() const { return p_ != end_; }
    const Key &peek() const { return *p_; }
    void pop() {
        ++p_;
        reach();
    }
    // The keys of the bucket reached, from the next on, for a caller that
    // takes several at a time: skip_to() then gives where it stopped.
    std::pair<const Key *, const Key *> span() const { return {p_, end_}; }
    void skip_to(const Key *p) {
        p_ = p;
        reach();
    }

  private:
    void reach() {
        while (p_ == end_ && store_ != nullptr && b_ < Store::bucket_count)
            std::tie(p_, end_) = store_->sorted_bucket(b_++);
    }

    Store *store_;
    std::size_t b_ = 0;
    const Key *p_ = nullptr, *end_ = nullptr;
};

} // namespace
} // namespace toklist
