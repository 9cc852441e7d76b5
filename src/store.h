// The sorted store: where the keys of up to 16 bytes go once nearly every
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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

namespace toklist {
namespace {

// Keys of one form (ShortKeys or PairKeys, store_forms.h), each appended
// to one of about a thousand buckets in key order, chosen through the
// bucket map. A key added costs an append to a bucket whose end is in the
// cache, where the table would cost a slot fetched from anywhere in
// memory, and the listing sorts each bucket in the cache.
//
// Keys added twice are kept twice, until the listing sorts each bucket
// and drops its duplicates. Once the buckets hold too many keys for the
// distinct ones estimated, or take mostly repeats, the keys go back to
// the table (see crowded()): so the memory stays bounded by the distinct
// keys whatever the input repeats.
template <typename Form> class SortedStore {
  public:
    using Key = typename Form::Key;
    static constexpr std::size_t units = Form::units;
    static constexpr std::size_t bucket_count = 1024;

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
            buckets_[i].stride = form_.stride_of(i, bucket_count);
        }
        scratch_ = allocate<std::uint64_t>(scratch_words);
        margin_ = std::max(keys, least_margin);
        each([&](const Key &k, std::uint64_t hash) { add(k, hash); });
        flush();
        stretch_held_ = held_, stretch_estimate_ = estimate();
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

    // True once the buckets hold more than twice as many keys as the
    // distinct ones estimated, plus a margin, or once three quarters of
    // the keys added over a stretch (of store_stretch, or a quarter of
    // those held before it) were ones held already, which the first test
    // would tell only later: the input repeats its keys after all, and the
    // table, which keeps each once, serves it better. Asked once a block.
    // The stretch grows with the keys held, since the estimate of millions
    // moves by as much as a fixed stretch of new keys. Not half: random
    // tokens of a few bytes repeat more and more as a file goes on (by
    // chance, as birthdays do), and at half the store closed near the end
    // of such files, when taking its keys back costs the most.
    //
    // Of a stretch of repeats, not where fewer tokens are still to come
    // (`to_come`, foreseen; all there may be where the input's size is not
    // known) than the distinct keys it holds: taking them back costs a
    // table for all of them, first touched, and a place found for each,
    // more than appending repeats that cannot double what it holds, which
    // the first test still bounds (keys counted up, then counted again).
    bool crowded(std::uint64_t to_come = UINT64_MAX) {
        const std::size_t e = estimate(); // the keys pending put first
        if (held_ > 2 * e + margin_)
            return true;
        if (held_ - stretch_held_ < std::max(stretch, stretch_held_ / 4))
            return false;
        const bool repeats = e - std::min(e, stretch_estimate_) < (held_ - stretch_held_) / 4;
        stretch_held_ = held_, stretch_estimate_ = e;
        return repeats && to_come > e;
    }

    // Calls f(key) for each key held, as add() took it, duplicates too.
    template <typename F> void each_key(F &&f) {
        static_assert(units == 1, "a pair's key may be kept as one word or two");
        flush();
        for (std::size_t b = 0; b < bucket_count; ++b)
            Pool::each_chunk(buckets_[b], [&](const std::uint64_t *k, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    f(Form::order(k[i]));
            });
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
        const Bucket &b = buckets_[i];
        const std::size_t stride = Form::stride(b.stride);
        const std::size_t n = Pool::words_in(b) / stride;
        std::uint64_t *a = scratch_.get();
        // Short keys, and a narrow bucket's second words, are sorted as
        // words (the second words then widened to pairs); pairs as pairs.
        const bool as_words = stride == 1;
        if (n <= scratch_keys) {
            Pool::gather(b, a);
            if (as_words)
                return once_widened(lsd_sort(a, a + scratch_words / 2, n), n);
            return once(lsd_sort(as_keys(a), as_keys(a) + scratch_keys, n), n);
        }
        // A bucket far larger than the others: a copy of its own, sorted
        // in place through the scratch; pairs through a second copy, by
        // split_sort, whose runs then fit the caches (std::sort there held
        // much of a run on ten-byte keys in their millions: see
        // docs/measurements.md).
        large_.reset(); // the last one's, listed already: not both at once
        const bool split = !as_words && n <= split_sort_most;
        large_ = allocate<std::uint64_t>(n * units * (split ? 2 : 1));
        std::uint64_t *w = large_.get();
        Pool::gather(b, w);
        if (as_words) {
            sort_words(w, n, a, scratch_words);
            return once_widened(w, n);
        }
        if constexpr (units > 1) { // short keys are all sorted as words, above
            if (split)
                return once(split_sort(as_keys(w), as_keys(w) + n, n), n);
        }
        std::sort(as_keys(w), as_keys(w) + n);
        return once(as_keys(w), n);
    }

    bool is_open() const { return map_.built(); }

    SortedStore() = default;
    SortedStore(SortedStore &&) = default; // leaves the store it came from closed
    SortedStore &operator=(SortedStore &&) = delete;

  private:
    using Pool = ChunkPool<units>;

    static constexpr std::size_t batch = 32;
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
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = static_cast<std::uint32_t>(bucket(pending_[i].be));
            prefetch(&buckets_[to[i]]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            Bucket &b = buckets_[to[i]];
            const std::size_t stride = Form::stride(b.stride);
            if (b.n + stride > Pool::chunk_units) [[unlikely]]
                pool_.next_chunk(b);
            b.n += Form::put(b.words + b.n, pending_[i].be, stride);
            // Each bucket's end moves on its own, too many streams for the
            // machine to foresee: its lines are asked for two ahead, long
            // before they are written. Near a chunk's end they fall in the
            // next chunk, or in the pool block's slack.
            prefetch_for_write(b.words + b.n + 16);
            distinct_.add(pending_[i].hash);
        }
        held_ += n;
        pending_count_ = 0;
    }

    // A bucket of up to scratch_keys keys is sorted in the scratch, which
    // holds twice as many: 1 MiB, the second level cache of many
    // machines. A larger one is split in place first (pairs are sorted
    // with std::sort).
    static constexpr std::size_t scratch_keys =
        std::min(config::sizes.store_scratch_keys_most, (std::size_t{1} << 19) / sizeof(Key));
    static constexpr std::size_t scratch_words = 2 * scratch_keys * units;
    static constexpr std::size_t stretch = config::sizes.store_stretch, least_margin = config::sizes.store_least_margin;

    static Key *as_keys(std::uint64_t *w) { return reinterpret_cast<Key *>(w); }

    // The n sorted keys at k, or words at w, each kept once (the words
    // then widened to keys): repeats are dropped in one pass over the
    // sorted bucket in the cache, where a test at each key as it is
    // listed guessed wrong on about every other repeat.
    static std::pair<const Key *, const Key *> once(Key *k, std::size_t n) { return {k, k + drop_repeats(k, n)}; }
    std::pair<const Key *, const Key *> once_widened(std::uint64_t *w, std::size_t n) const {
        return form_.widen(w, drop_repeats(w, n));
    }

    std::size_t bucket(const Key &be) const {
        if (const int side = form_.outside(be); side != 0)
            return side < 0 ? 0 : bucket_count - 1;
        return map_[form_.top(be)];
    }

    Form form_;
    BucketMap map_;
    Array<Bucket> buckets_; // in key order
    Pool pool_;
    Array<std::uint64_t> scratch_;
    Array<std::uint64_t> large_; // the last bucket sorted, if too large for the scratch
    DistinctEstimate distinct_;
    std::array<Pending, batch> pending_;
    std::size_t pending_count_ = 0;
    std::size_t held_ = 0, margin_ = 0;
    std::size_t stretch_held_ = 0, stretch_estimate_ = 0; // at the stretch's start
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
