// The memory of a sorted store's buckets: each bucket a chain of chunks,
// taken in turn from large pool blocks, so that a bucket that grows is
// never copied. Standard library only, with the memory of memory.h.

#pragma once

#include "memory.h"
#include "tuning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace toklist {
namespace {

// One bucket: the words of its last chunk, how many of them are written,
// and how many the chunks before it hold. 32 bytes on 64-bit machines:
// the flush asks for a record's line, and a record across two lines
// would be two misses.
struct Bucket {
    std::uint64_t *words; // in the last chunk; null before the first
    std::uint32_t n;      // words written there, at most a chunk's
    std::uint32_t stride; // words a key
    std::size_t before;   // words in the chunks before it
    std::size_t due;      // words at which its keys are next made distinct
};

// Chunks of 4 KiB, a page, from pool blocks of 2 MiB, each chunk after a
// bucket's first linked to the one before it. With each bucket one block
// grown by realloc instead, the C library copied the blocks about its
// heap, which cost both time and a far higher peak. Chunks of a page, not
// more: a bucket's last chunk is written only in part, and the pages
// asked for ahead (see fill_step, memory.h) are then hardly more than
// those written. A chunk begins with the address
// of the chunk before it; keys are `Units` words each, and of keys of
// two words the chunk's last word is kept for a write past a key of one
// (see PairKeys::put).
template <std::size_t Units> class ChunkPool {
  public:
    static constexpr std::size_t chunk_bytes = tuning::sizes.store_chunk_bytes;
    static constexpr std::size_t header_units = 1;
    static_assert(sizeof(void *) <= sizeof(std::uint64_t));
    // Words of keys a chunk holds.
    static constexpr std::size_t chunk_units =
        (chunk_bytes / sizeof(std::uint64_t) - header_units - (Units - 1)) / Units * Units;
    static_assert(chunk_units % Units == 0);
    static_assert(chunk_units <= UINT32_MAX, "a chunk's words are counted in 32 bits (Bucket::n)");
    static_assert(fill_step % chunk_bytes == 0, "a step's pages begin at a chunk");

    ChunkPool() = default;
    ChunkPool(const ChunkPool &) = delete;
    ChunkPool &operator=(const ChunkPool &) = delete;
    ~ChunkPool() {
        for (std::size_t i = 0; blocks_ && i < count_; ++i)
            std::free(blocks_[i]);
    }

    // A fresh chunk for b, linked to its last one: one given back by
    // rewrite() if there is one, else the next of the pool's last block.
    void next_chunk(Bucket &b) {
        char *chunk = free_;
        if (chunk != nullptr)
            std::memcpy(&free_, chunk, sizeof free_);
        else
            chunk = fresh_chunk();
        std::memcpy(chunk, &b.words, sizeof b.words); // the chunk before, or none
        if (b.words != nullptr)
            b.before += chunk_units;
        b.words = reinterpret_cast<std::uint64_t *>(chunk) + header_units;
        b.n = 0;
    }

    // Writes the `words` words at w (whole keys, no more than b holds)
    // over b's chunks, in place of what they held; the chunks left over
    // go back to the pool, for the next buckets that grow. The last chunk
    // keeps its place, and is the one written in part.
    struct Rewritten {
        std::size_t before, last; // the words before its last chunk, and of it
    };
    Rewritten rewrite(Bucket &b, const std::uint64_t *w, std::size_t words) {
        const std::size_t full = words == 0 ? 0 : (words - 1) / chunk_units;
        std::size_t last = words - full * chunk_units;
        std::uint64_t *k = b.words;
        std::copy(w, w + last, k);
        b.n = static_cast<std::uint32_t>(last), b.before = full * chunk_units;
        for (std::size_t i = 0; i < full; ++i) {
            k = chunk_before(k);
            std::copy(w + last, w + last + chunk_units, k);
            last += chunk_units;
        }
        std::uint64_t *spare = chunk_before(k);
        const std::uint64_t *none = nullptr;
        std::memcpy(k - header_units, &none, sizeof none);
        while (spare != nullptr) {
            std::uint64_t *next = chunk_before(spare);
            char *chunk = reinterpret_cast<char *>(spare - header_units);
            std::memcpy(chunk, &free_, sizeof free_);
            free_ = chunk;
            spare = next;
        }
        return {b.before, b.n};
    }

    // Calls f(words, n) for each chunk of b, the last first.
    template <typename F> static void each_chunk(const Bucket &b, F &&f) {
        if (b.words == nullptr)
            return;
        f(static_cast<const std::uint64_t *>(b.words), b.n);
        for (const std::uint64_t *k = chunk_before(b.words); k != nullptr; k = chunk_before(k))
            f(k, chunk_units);
    }

    // The words of b, copied to `to`.
    static void gather(const Bucket &b, std::uint64_t *to) {
        each_chunk(b, [&](const std::uint64_t *k, std::size_t n) { to = std::copy(k, k + n, to); });
    }

    // The words of b that its last rewrite() wrote, as they were then, to
    // `kept`, and those written since, to `since`; `at` is what that
    // rewrite() returned. Returns how many words went to `since`.
    static std::size_t gather_apart(const Bucket &b, Rewritten at, std::uint64_t *kept, std::uint64_t *since) {
        std::uint64_t *const from = since;
        std::size_t before = b.before + chunk_units; // of the chunk before the one visited
        each_chunk(b, [&](const std::uint64_t *k, std::size_t n) {
            before -= chunk_units;
            if (before > at.before) // a chunk taken since
                since = std::copy(k, k + n, since);
            else if (before == at.before) { // the last chunk it wrote, written on since
                kept = std::copy(k, k + at.last, kept);
                since = std::copy(k + at.last, k + n, since);
            } else
                kept = std::copy(k, k + n, kept);
        });
        return static_cast<std::size_t>(since - from);
    }

    static std::size_t words_in(const Bucket &b) { return b.before + (b.words != nullptr ? b.n : 0); }

    // Chunks taken from the blocks, not given back first: for the tests.
    std::size_t fresh_chunks() const { return fresh_; }

  private:
    static constexpr std::size_t block_bytes = huge_page;
    // Room kept after a block's last chunk for the store's prefetch ahead
    // of a bucket's end.
    static constexpr std::size_t slack = 32 * Units * sizeof(std::uint64_t);

    // The words of the chunk before the one whose words are at k, or null.
    static std::uint64_t *chunk_before(const std::uint64_t *k) {
        std::uint64_t *before;
        std::memcpy(&before, reinterpret_cast<const char *>(k - header_units), sizeof before);
        return before;
    }

    char *fresh_chunk() {
        ++fresh_;
        if (used_ + chunk_bytes + slack > block_bytes) {
            grow_to_hold(blocks_, count_, capacity_, 16);
            blocks_[count_++] = allocate<char>(block_bytes).release();
            used_ = 0;
        }
        char *chunk = blocks_[count_ - 1] + used_;
        // The chunks are handed out in turn, and each is soon written: a
        // block's pages are asked for a step ahead of the chunks taken.
        if (used_ % fill_step == 0)
            ask_step(blocks_[count_ - 1], used_, block_bytes);
        used_ += chunk_bytes;
        return chunk;
    }

    Array<char *> blocks_; // owned: freed with the pool
    std::size_t count_ = 0, capacity_ = 0, used_ = block_bytes;
    char *free_ = nullptr; // chunks given back, each linked to the next by its header
    std::size_t fresh_ = 0;
};

} // namespace
} // namespace toklist
