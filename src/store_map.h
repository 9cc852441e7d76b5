// The sorted store's map from a key's two leading bytes to its bucket:
// the buckets in key order and, for keys like those first seen, about
// equally full. Standard library only, with the memory of memory.h.

#pragma once

#include "memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

class BucketMap {
  public:
    static constexpr std::size_t tops = std::size_t{1} << 16; // values of two bytes

    // Builds the map from the keys first seen, `keys` of them, which
    // each(f) hands to f(top), top being a key's two bytes: each of the
    // `buckets` buckets takes about as many.
    template <typename Each> void build(std::size_t keys, std::size_t buckets, Each &&each) {
        map_ = allocate<std::uint16_t>(tops);
        Array<std::uint32_t> counts = allocate<std::uint32_t>(tops, true);
        each([&](std::size_t top) { ++counts[top]; });
        const std::size_t per = std::max<std::size_t>(keys / buckets, 1);
        std::size_t bucket = 0, sum = 0;
        for (std::size_t top = 0; top < tops; ++top) {
            map_[top] = static_cast<std::uint16_t>(bucket);
            sum += counts[top];
            if (sum >= (bucket + 1) * per && bucket + 1 < buckets)
                ++bucket;
        }
    }

    std::size_t operator[](std::size_t top) const { return map_[top]; }
    bool built() const { return map_ != nullptr; }

  private:
    Array<std::uint16_t> map_;
};

} // namespace
} // namespace toklist
