// The fixed values of the run, shared by its parts.

#pragma once

#include <cstddef>
#include <cstdint>

namespace toklist {
namespace {

constexpr const char *input_name = "test.txt";
constexpr std::ptrdiff_t chunk_max = 999; // bytes a 1000-byte line buffer holds

// The bits of an arena offset, as the slot of a key kept there holds it
// (slot.h): 2^40 bytes of keys.
constexpr int offset_bits = 40;
constexpr std::uint64_t offset_mask = (std::uint64_t{1} << offset_bits) - 1;

// Room after every buffer's data, so that the splitter, the hash and the
// copies may load whole words past a token's end.
constexpr std::size_t slack = 64;

} // namespace
} // namespace toklist
