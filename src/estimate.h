// How many distinct keys a sorted store holds, estimated from their
// hashes as they come (HyperLogLog), without keeping the keys apart.
// Standard library only.

#pragma once

#include "tuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

// 4096 registers of one byte: enough that the estimate moves less than
// the stores' looks at it need, in 4 KiB that stay in the cache.
class DistinctEstimate {
  public:
    static constexpr int register_bits = tuning::estimate_register_bits;

    [[gnu::always_inline]] void add(std::uint64_t hash) {
        const std::uint64_t h = remix(hash);
        std::uint8_t &r = registers_[h >> (64 - register_bits)];
        const auto rank = static_cast<std::uint8_t>(std::countl_zero((h << register_bits) | register_floor) + 1);
        r = std::max(r, rank);
    }

    // A store opens with half a million keys or more, far past the counts
    // for which the estimate would need its small-range correction: none
    // is made, and the program needs no library of mathematics, whose
    // loading alone would cost every run memory.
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

    // The table's hash, mixed once more: keys that differ in a few bytes
    // only hash to points of a lattice, whose leading bits the registers
    // would read alike, taking many distinct keys that share a prefix for
    // few, and for repeats. A multiply by 2^64 over the golden ratio
    // (Fibonacci hashing) between two xor-shifts, each of which mixes the
    // high bits into the low: one multiply a key, where the finalizer of
    // MurmurHash3 took two for estimates no closer on such keys (the
    // store's tests count up in a few bytes).
    static std::uint64_t remix(std::uint64_t h) {
        h ^= h >> 32;
        h *= 0x9e3779b97f4a7c15;
        return h ^ (h >> 29);
    }

  private:
    static constexpr std::uint64_t register_floor = std::uint64_t{1} << (register_bits - 1);
    std::array<std::uint8_t, std::size_t{1} << register_bits> registers_{};
};

} // namespace
} // namespace toklist
