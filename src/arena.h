// The arena of the token table: the keys of over eight bytes, each as a
// 16-bit length and its bytes, in the order they were first seen, in
// blocks that are never moved, so that an offset stays valid as the
// arena grows. Standard library only, with the memory of memory.h and the
// prefetch of bits.h.

#pragma once

#include "bits.h"
#include "fail.h"
#include "memory.h"
#include "sizes.h"
#include "tuning.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace toklist {
namespace {

// Blocks grow from 64 KiB to 2 MiB, so that a small input stays small;
// an offset is the block's number times 2 MiB plus the key's place in it.
class Arena {
  public:
    static constexpr std::size_t block_max = huge_page;
    static constexpr int block_bits = std::countr_zero(block_max);
    static_assert(std::has_single_bit(block_max), "an offset splits into a block and a place in it");
    // Offsets are below 2^offset_bits (sizes.h), which the table's slots
    // keep.

    std::uint64_t add(std::string_view key) {
        const std::size_t need = 2 + key.size();
        if (count_ == 0 || blocks_[count_ - 1].used + need > ready_) [[unlikely]]
            make_room(need);
        Block &b = blocks_[count_ - 1];
        char *p = b.data + b.used;
        const std::uint16_t len = static_cast<std::uint16_t>(key.size());
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, key.data(), key.size());
        const std::uint64_t offset = ((std::uint64_t{count_} - 1) << block_bits) | b.used;
        b.used += need;
        return offset;
    }

    const char *address(std::uint64_t offset) const {
        return blocks_[offset >> block_bits].data + (offset & (block_max - 1));
    }

    std::string_view at(std::uint64_t offset) const {
        const char *p = address(offset);
        std::uint16_t len;
        std::memcpy(&len, p, 2);
        return {p + 2, len};
    }

    // Calls f(offset, key) for every key, in the order they were added,
    // but those dropped.
    template <typename F> void each(F &&f) const { walk<false>(f); }

    // As each(), with the arena's bytes a page ahead of the key asked for:
    // for a walk that does little with each key, such as the listing's
    // counts of their first bytes. Each key's place comes from the length
    // of the one before, so such a walk waits on every line the processor
    // has not fetched ahead of it, as at each new page, where its own
    // prefetching stops. A walk that does more with each key (a hash of
    // it) gains nothing from the instructions.
    template <typename F> void each_ahead(F &&f) const { walk<true>(f); }

    // Drops the keys for which pick(key) is true: each() passes them by,
    // and they may not be asked for again. Returns how many.
    template <typename Pick> std::size_t drop_if(Pick &&pick) {
        std::size_t n = 0;
        each([&](std::uint64_t offset, std::string_view key) {
            if (pick(key)) {
                const auto len = static_cast<std::uint16_t>(key.size() | dropped);
                std::memcpy(const_cast<char *>(address(offset)), &len, 2); // the arena's own bytes
                ++n;
            }
        });
        return n;
    }

    // Gives the blocks back, every key dropped: the arena is empty again.
    void clear() {
        for (std::size_t i = 0; i < count_; ++i)
            std::free(blocks_[i].data);
        count_ = 0, ready_ = 0;
    }

  private:
    template <bool Ahead, typename F> void walk(F &&f) const {
        for (std::size_t b = 0; b < count_; ++b) {
            const Block &block = blocks_[b];
            for (std::size_t pos = 0; pos < block.used;) {
                const std::uint64_t offset = (std::uint64_t{b} << block_bits) | pos;
                std::uint16_t len;
                std::memcpy(&len, address(offset), 2);
                if constexpr (Ahead)
                    prefetch(block.data + std::min(pos + page_ahead, block.used));
                if ((len & dropped) == 0)
                    f(offset, at(offset));
                pos += 2 + (len & ~dropped);
            }
        }
    }

    // How far ahead each_ahead() asks: a page of 4 KiB, the unit that the
    // processor's prefetching does not cross.
    static constexpr std::size_t page_ahead = tuning::page_ahead;

    // Set in the length of a key dropped. A key is a token, of at most
    // chunk_max bytes, so its length leaves this bit clear.
    static constexpr std::uint16_t dropped = 0x8000;
    static_assert(chunk_max < std::ptrdiff_t{dropped}, "a key's length must fit below the arena's dropped bit");

    // A block's bytes belong to the arena and are freed with it.
    struct Block {
        char *data;
        std::size_t used;
    };

    // Bytes for keys in a block; with the slack after them, a full-size
    // block is exactly 2 MiB.
    static std::size_t capacity(std::size_t block) {
        constexpr std::size_t doublings = std::countr_zero(block_max / tuning::arena_first_block);
        return (block >= doublings ? block_max : tuning::arena_first_block << block) - slack;
    }

    // Room for `need` bytes in the last block, or a new block. Of every
    // block but the first, the pages are asked for a step at a time (see
    // fill_step, memory.h) as the keys reach them; the first is taken as
    // it comes, so that a small input asks for no page it does not
    // write. An input that has filled the first has many keys to come.
    [[gnu::noinline]] void make_room(std::size_t need) {
        if (count_ > 0) {
            const Block &b = blocks_[count_ - 1];
            const std::size_t size = capacity(count_ - 1);
            while (ready_ < size && b.used + need > ready_)
                ready_ = ask_pages(b.data, ready_, size);
            if (b.used + need <= ready_)
                return;
        }
        new_block();
    }

    // The step of pages after `from`, counted; returns where it ends.
    std::size_t ask_pages(char *data, std::size_t from, std::size_t size) {
        ++steps_;
        return ask_step(data, from, size);
    }

    void new_block() {
        if ((std::uint64_t{count_} + 1) << block_bits > offset_mask)
            out_of_memory();
        grow_to_hold(blocks_, count_, listed_, 64);
        const std::size_t size = capacity(count_);
        blocks_[count_] = {allocate<char>(size + slack).release(), 0};
        std::memset(blocks_[count_].data + size, 0, slack);
        ready_ = count_ == 0 ? size : ask_pages(blocks_[count_].data, 0, size);
        ++count_;
    }

    Array<Block> blocks_;
    std::size_t count_ = 0, listed_ = 0; // blocks, and places for them in blocks_
    std::size_t ready_ = 0;              // bytes of the last block that add() may fill
    std::size_t steps_ = 0;              // steps of pages asked for

  public:
    // Steps of pages asked for so far, and the blocks held: for the
    // tests.
    std::size_t steps() const { return steps_; }
    std::size_t blocks() const { return count_; }

    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() {
        for (std::size_t i = 0; i < count_; ++i)
            std::free(blocks_[i].data);
    }
};

} // namespace
} // namespace toklist
