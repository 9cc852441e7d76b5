// The fixed values of the run, shared by its parts.

#pragma once

#include <cstddef>

namespace toklist {
namespace {

constexpr const char *input_name = "test.txt";
constexpr std::ptrdiff_t chunk_max = 999; // bytes a 1000-byte line buffer holds

// Room after every buffer's data, so that the splitter, the hash and the
// copies may load whole words past a token's end.
constexpr std::size_t slack = 64;

} // namespace
} // namespace toklist
