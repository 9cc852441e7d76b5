// The sorted store: where the keys of up to 16 bytes go once nearly every
// token is new, kept in buckets by their leading bytes and sorted there,
// instead of in the hash table. Standard library only, with the sorts and the memory
// of memory.h.

#pragma once

#include "bits.h"
#include "fail.h"
#include "hash.h"
#include "memory.h"
#include "sorts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace toklist {
namespace {

// Keys of up to eight bytes as big-endian words (Key std::uint64_t), or of
// 9 to 16 bytes as pairs of them (KeyPair), whose order as numbers is the
// order of the keys, appended to one of about a thousand buckets chosen by
// two of their leading bytes through a map that keeps the buckets in key
// order and, for keys like those already seen, about equally full: the
// first two bytes of a short key; of a pair, the two after the bytes that
// all the keys first seen share (tokens with a long prefix in common),
// where a key without that prefix goes to the first bucket or the last.
// Where those shared bytes are eight or more, each key of the middle
// buckets is kept as its second word alone, half the memory (on 100 MiB
// of tokens that share eight bytes, 84 MiB at the peak against 152). A
// key added costs an append to a bucket whose end is in the cache, where
// the table would cost a slot fetched from anywhere in memory, and the
// listing sorts each bucket in the cache.
//
// Keys added twice are kept twice, until the listing sorts each bucket
// and drops its duplicates. Once the buckets hold more than twice as many
// keys as the distinct ones estimated, plus a margin, the keys go back to
// the table (see crowded()): so the memory stays bounded by the distinct
// keys whatever the input repeats. The estimate is a HyperLogLog of the
// keys' hashes (4096 registers, within about 2% of the true count).
template <typename Key> class SortedStore {
    static constexpr bool pairs = std::is_same_v<Key, KeyPair>;

  public:
    static constexpr int bucket_bits = 10;

    // Sets the buckets up from the keys first seen, `keys` of them, which
    // each(f) hands to f(key, hash), a short key as its little-endian slot
    // word, as add() takes it: each bucket takes about as many of them.
    // Call once, before add().
    template <typename Each> void open(std::size_t keys, Each &&each) {
        if constexpr (pairs) {
            bool first = true;
            KeyPair differ{0, 0};
            each([&](const KeyPair &k, std::uint64_t) {
                if (std::exchange(first, false))
                    prefix_ = k;
                differ.hi |= k.hi ^ prefix_.hi, differ.lo |= k.lo ^ prefix_.lo;
            });
            const int alike = differ.hi != 0 ? std::countl_zero(differ.hi) : 64 + std::countl_zero(differ.lo);
            skip_ = std::min(alike / 8, 14);
            prefix_ = masked(prefix_);
        }
        map_ = allocate<std::uint16_t>(std::size_t{1} << 16);
        Array<std::uint32_t> counts = allocate<std::uint32_t>(std::size_t{1} << 16, true);
        each([&](const Key &k, std::uint64_t) { ++counts[top(order(k))]; });
        const std::size_t per = std::max<std::size_t>(keys >> bucket_bits, 1);
        std::size_t bucket = 0, sum = 0;
        for (std::size_t top = 0; top < (std::size_t{1} << 16); ++top) {
            map_[top] = static_cast<std::uint16_t>(bucket);
            sum += counts[top];
            if (sum >= (bucket + 1) * per && bucket + 1 < buckets)
                ++bucket;
        }
        counts.reset();
        room_ = allocate<Bucket>(buckets, true);
        for (std::size_t i = 0; i < buckets; ++i) {
            room_[i].n = chunk_units; // no chunk yet: the first add() takes one
            // With the first eight bytes shared, a key of the middle
            // buckets, which all have them, is kept as its second word.
            const bool narrow = pairs && skip_ >= 8 && i != 0 && i != buckets - 1;
            room_[i].stride = narrow ? 1 : units;
        }
        scratch_ = allocate<std::uint64_t>(scratch_words);
        margin_ = std::max(keys, least_margin);
        each([&](const Key &k, std::uint64_t hash) { add(k, hash); });
        window_held_ = held_, window_estimate_ = estimate();
    }

    // A key, with its hash.
    [[gnu::always_inline]] void add(const Key &k, std::uint64_t hash) {
        const Key be = order(k);
        Bucket &b = room_[bucket(be)];
        if (b.n + stride(b) > chunk_units) [[unlikely]]
            next_chunk(b);
        if constexpr (pairs) {
            // A narrow bucket's key is its second word; the one written
            // after it falls in the chunk's last word, kept for it, or is
            // written over by the next.
            b.words[b.n] = b.stride == units ? be.hi : be.lo;
            b.words[b.n + 1] = be.lo;
            b.n += b.stride;
        } else {
            b.words[b.n++] = be;
        }
        // Each bucket's end moves on its own, too many streams for the
        // machine to foresee: its lines are asked for two ahead, long
        // before they are written (on 12 million distinct keys the run
        // took 0.94 of the time without, 9 pairs). Near a chunk's end
        // they fall in the next chunk, or in the pool block's slack.
        prefetch_for_write(b.words + b.n + 16);
        ++held_;
        const std::uint64_t h = remix(hash);
        std::uint8_t &r = registers_[h >> (64 - register_bits)];
        const auto rank = static_cast<std::uint8_t>(std::countl_zero((h << register_bits) | register_floor) + 1);
        r = std::max(r, rank);
    }

    // True once the buckets hold more than twice as many keys as the
    // distinct ones estimated, plus a margin, or once three quarters of
    // the keys added over a stretch (of 2^17, or a quarter of those held
    // before it) were ones held already, which the first test would tell
    // only later: the input repeats its keys after all, and the table,
    // which keeps each once, serves it better. Asked now and then (once a
    // block). The stretch grows with the keys held: the estimate of
    // millions moves by about 2% either way, as much as a stretch of 2^17
    // new keys. Not half: random tokens of a few bytes repeat more and
    // more as a file goes on (by chance, as birthdays do), and the store
    // then closed near the end half the time, when the table took longest
    // to take its keys back (the benchmark's prefix corpus: 2.0 s and
    // 328 MiB, against 0.9 s and 192 MiB).
    bool crowded() {
        const std::size_t e = estimate();
        if (held_ > 2 * e + margin_)
            return true;
        if (held_ - window_held_ < std::max(window, window_held_ / 4))
            return false;
        const bool repeats = e - std::min(e, window_estimate_) < (held_ - window_held_) / 4;
        window_held_ = held_, window_estimate_ = e;
        return repeats;
    }

    // Calls f(key) for each key held, as add() took it, duplicates too.
    template <typename F> void each_key(F &&f) const {
        static_assert(!pairs);
        for (std::size_t b = 0; b < buckets; ++b)
            each_chunk(room_[b], [&](const std::uint64_t *k, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    f(order(k[i]));
            });
    }

    // The distinct keys added, estimated (HyperLogLog). The store opens
    // with half a million keys or more, far past the counts for which the
    // estimate would need correcting: none is made, and the program needs
    // no library of mathematics, whose loading alone cost a run 0.3 MiB.
    std::size_t estimate() const {
        constexpr double m = double{1 << register_bits};
        static constexpr std::array<double, 66> inverse = [] {
            std::array<double, 66> v{};
            double x = 1;
            for (double &e : v)
                e = x, x /= 2;
            return v;
        }();
        double sum = 0;
        for (std::uint8_t r : registers_)
            sum += inverse[r];
        return static_cast<std::size_t>(0.7213 / (1 + 1.079 / m) * m * m / sum);
    }

    static constexpr std::size_t buckets = std::size_t{1} << bucket_bits;

    // Sorts bucket i and returns its keys: the buckets, from 0 on, come
    // in key order, and each is best listed as soon as it is sorted,
    // while it is in the cache. A key added twice comes twice, one after
    // the other. Out of line: with the sort inlined into the listing, the
    // run's loop lost registers, and prose, which never opens the store,
    // took 1.9% more instructions; with the listing's loop passed to a
    // function out of line instead, tokens that share a long prefix took
    // 2.3% more (10 MiB each).
    [[gnu::noinline]] std::pair<const Key *, const Key *> sorted_bucket(std::size_t i) {
        const Bucket &b = room_[i];
        const std::size_t n = (b.full + (b.words != nullptr ? b.n : 0)) / stride(b);
        std::uint64_t *a = scratch_.get();
        // Short keys, and a narrow bucket's second words, are sorted as
        // words (the second words then widened to pairs); pairs as pairs.
        const bool as_words = stride(b) == 1;
        if (n <= scratch_keys) {
            gather(b, a);
            if (as_words)
                return keys_of(lsd_sort(a, a + scratch_words / 2, n), n);
            return run_of(lsd_sort(as_keys(a), as_keys(a) + scratch_keys, n), n);
        }
        // A bucket far larger than the others: a copy of its own, sorted
        // in place through the scratch (pairs with std::sort).
        big_.reset(); // the last one's, listed already: not both at once
        big_ = allocate<std::uint64_t>(n * units);
        std::uint64_t *w = big_.get();
        gather(b, w);
        if (as_words) {
            sort_words(w, n, a, scratch_words);
            return keys_of(w, n);
        }
        sort_in_room(as_keys(w), n, as_keys(a), scratch_words / units);
        return run_of(as_keys(w), n);
    }

    bool is_open() const { return map_ != nullptr; }

    SortedStore() = default;
    SortedStore(SortedStore &&) = default; // leaves the store it came from closed
    SortedStore &operator=(SortedStore &&) = delete;
    ~SortedStore() {
        for (std::size_t i = 0; pool_ && i < pool_count_; ++i)
            std::free(pool_[i]);
    }

  private:
    static constexpr int register_bits = 12;
    static constexpr std::uint64_t register_floor = std::uint64_t{1} << (register_bits - 1);
    // A bucket of up to this many keys is sorted in the scratch, which
    // holds twice as many: 1 MiB, the second level cache of many
    // machines. A larger one is split in place first (pairs are sorted
    // with std::sort).
    //
    // Its keys are kept in chunks of 8 KiB, taken in turn from pool
    // blocks of 2 MiB, each chunk after the first of a bucket linked to
    // the one before: a bucket that grows is never copied. With each
    // bucket one block that grew by realloc, half as large again each
    // time, the C library copied the blocks about its heap: 12 million
    // distinct short keys peaked at 180 MiB, against 127 MiB in chunks,
    // and took 1.09 times as long (11 alternating pairs). The tests' build
    // takes chunks of four lines and a scratch of 64 keys, so that small
    // inputs fill many chunks and pass the scratch.
#ifdef TOKLIST_SMALL_STORE
    static constexpr std::size_t scratch_keys = 64, chunk_bytes = 256;
#else
    static constexpr std::size_t scratch_keys = (std::size_t{1} << 19) / sizeof(Key), chunk_bytes = 8192;
#endif
    static constexpr std::size_t pool_bytes = std::size_t{2} << 20;
    // Chunks hold words: a key is `units` of them, or one in a narrow
    // bucket. A chunk begins with the address of the chunk before it; of
    // pairs, its last word is kept for add()'s write past a narrow key.
    static constexpr std::size_t units = sizeof(Key) / sizeof(std::uint64_t);
    static constexpr std::size_t header_units = 1;
    static_assert(sizeof(void *) <= sizeof(std::uint64_t));
    static constexpr std::size_t chunk_units = chunk_bytes / sizeof(std::uint64_t) - header_units - (units - 1);
    static_assert(chunk_units % units == 0);
    // The scratch, in words: room for twice scratch_keys keys.
    static constexpr std::size_t scratch_words = 2 * scratch_keys * units;
    // Room kept after a pool block's last chunk for add()'s prefetch.
    static constexpr std::size_t pool_slack = 32 * sizeof(Key);

    // The table's hash, mixed once more for the estimate (the finalizer of
    // MurmurHash3): keys that differ in a few bytes only hash to points
    // of a lattice, whose leading bits the registers read alike; 1.3
    // million distinct keys sharing their first eight bytes were taken
    // for fewer than a million, and for repeats.
    static std::uint64_t remix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccd;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53;
        return h ^ (h >> 33);
    }

    struct Bucket {
        std::uint64_t *words; // the keys of its last chunk, of the pool
        std::size_t n;        // how many words
        std::size_t full;     // words in the chunks before it
        std::size_t stride;   // words a key: `units`, or 1 (narrow)
    };
    static std::size_t stride(const Bucket &b) {
        if constexpr (pairs)
            return b.stride;
        else
            return 1;
    }

    static Key *as_keys(std::uint64_t *w) { return reinterpret_cast<Key *>(w); }
    static std::pair<const Key *, const Key *> run_of(const Key *k, std::size_t n) { return {k, k + n}; }

    // The n sorted words at w as keys: short keys as they are; a narrow
    // bucket's second words each widened in place to its pair, the last
    // first (room for n pairs at w).
    std::pair<const Key *, const Key *> keys_of(std::uint64_t *w, std::size_t n) const {
        Key *k = as_keys(w);
        if constexpr (pairs)
            for (std::size_t i = n; i-- > 0;)
                k[i] = {prefix_.hi, w[i]};
        return run_of(k, n);
    }

    // A short key's slot word as a big-endian word, and back; pairs are
    // big-endian already.
    static Key order(const Key &k) {
        if constexpr (pairs)
            return k;
        else
            return byteswap64(k);
    }

    // The first skip_ bytes of a pair, the rest zero.
    KeyPair masked(const KeyPair &k) const {
        const int bits = 8 * skip_;
        const std::uint64_t hi = bits >= 64 ? ~std::uint64_t{0} : bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
        const std::uint64_t lo = bits <= 64 ? 0 : ~std::uint64_t{0} << (128 - bits);
        return {k.hi & hi, k.lo & lo};
    }

    // The two bytes that choose a key's bucket through the map.
    std::size_t top(const Key &be) const {
        if constexpr (pairs) {
            const int bits = 8 * skip_;
            const std::uint64_t w = bits == 0    ? be.hi
                                    : bits < 64 ? (be.hi << bits) | (be.lo >> (64 - bits))
                                                : be.lo << (bits - 64);
            return static_cast<std::size_t>(w >> 48);
        } else {
            return static_cast<std::size_t>(be >> 48);
        }
    }

    std::size_t bucket(const Key &be) const {
        if constexpr (pairs) {
            const KeyPair p = masked(be);
            if (!(p == prefix_))
                return p < prefix_ ? 0 : buckets - 1;
        }
        return map_[top(be)];
    }

    // A fresh chunk for b, linked to its last one.
    void next_chunk(Bucket &b) {
        if (pool_used_ + chunk_bytes + pool_slack > pool_bytes) {
            make_room(pool_, pool_count_, pool_room_, 16);
            pool_[pool_count_++] = allocate<char>(pool_bytes).release();
            pool_used_ = 0;
        }
        char *chunk = pool_[pool_count_ - 1] + pool_used_;
        pool_used_ += chunk_bytes;
        std::memcpy(chunk, &b.words, sizeof b.words); // the chunk before, or none
        if (b.words != nullptr)
            b.full += chunk_units;
        b.words = reinterpret_cast<std::uint64_t *>(chunk) + header_units;
        b.n = 0;
    }

    // Calls f(words, n) for each chunk of b, the last first.
    template <typename F> static void each_chunk(const Bucket &b, F &&f) {
        if (b.words == nullptr)
            return;
        f(static_cast<const std::uint64_t *>(b.words), b.n);
        for (const std::uint64_t *k = b.words;;) {
            const char *header = reinterpret_cast<const char *>(k - header_units);
            std::memcpy(&k, header, sizeof(const std::uint64_t *));
            if (k == nullptr)
                return;
            f(k, chunk_units);
        }
    }

    static void gather(const Bucket &b, std::uint64_t *to) {
        each_chunk(b, [&](const std::uint64_t *k, std::size_t n) { to = std::copy(k, k + n, to); });
    }

    Array<std::uint16_t> map_;   // bucket of each value of a key's two bytes
    Array<Bucket> room_;         // the buckets, in key order
    Array<std::uint64_t> scratch_;
    Array<std::uint64_t> big_; // the last bucket sorted, if too large for the scratch
    Array<char *> pool_; // its blocks, owned: freed with the store
    std::size_t pool_count_ = 0, pool_room_ = 0, pool_used_ = pool_bytes;
    KeyPair prefix_{0, 0}; // of pairs: the bytes the keys first seen share,
    int skip_ = 0;         // skip_ of them
    std::array<std::uint8_t, std::size_t{1} << register_bits> registers_{};
    std::size_t held_ = 0, margin_ = 0;
#ifdef TOKLIST_SMALL_STORE // the tests' build: stretches of a few keys
    static constexpr std::size_t window = 256, least_margin = 256;
#else
    static constexpr std::size_t window = std::size_t{1} << 17, least_margin = std::size_t{1} << 16;
#endif
    std::size_t window_held_ = 0, window_estimate_ = 0; // at the stretch's start
};

} // namespace
} // namespace toklist
