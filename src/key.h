// The hash key of a run, drawn afresh through the platform by every run,
// so that no file can be crafted to make its tokens collide in the table.
// TOKLIST_FIXED_KEY builds take the fixed key instead, which the
// benchmark floods. Standard library and the platform seam only.

#pragma once

#include "config.h"
#include "hash.h"
#include "platform.h"

#include <cstdint>

namespace toklist {
namespace {

// From the system's random source; where that is not ready (early in
// boot), from the random bytes the system hands every new program, mixed
// into the fixed key.
inline HashKey hash_key() {
    if constexpr (config::fixed_key)
        return fixed_key;
    HashKey key;
    if (platform::random_bytes(&key, sizeof key))
        return key;
    key = fixed_key;
    if (std::uint64_t w[2]; platform::startup_random(w))
        key.k0 ^= w[0], key.k1 ^= w[1], key.k2 ^= mix(w[0], w[1]);
    return key;
}

} // namespace
} // namespace toklist
