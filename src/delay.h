// The delay ring: holds items back until the memory they will touch has
// arrived. Standard library only.

#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace toklist {
namespace {

// Holds the last N items back: each new item comes in as the one put in
// N items before it is handed over, so that memory asked for when an item
// came in has arrived by the time it is handled.

template <typename T, std::size_t N> class Delay {
    static_assert(std::has_single_bit(N));

  public:
    // The place for the next item, once the oldest, if N are held, is taken.
    template <typename Take> T &next(Take &&take) {
        T &slot = ring_[in_++ % N];
        if (in_ > N)
            take(slot);
        return slot;
    }

    // Hands over what is held, oldest first; returns how many items came
    // in since the last drain.
    template <typename Take> std::size_t drain(Take &&take) {
        for (std::size_t i = in_ > N ? in_ - N : 0; i < in_; ++i)
            take(ring_[i % N]);
        return std::exchange(in_, 0);
    }

  private:
    std::array<T, N> ring_; // each place is written before it is read
    std::size_t in_ = 0;    // items put in since the last drain
};

} // namespace
} // namespace toklist
