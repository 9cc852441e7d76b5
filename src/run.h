// The road of the data, from the first read to the last line listed:
// Reader fills a large block, Splitter finds the tokens in it, each goes
// into the TokenTable and out through Output by way of Echo; at the end
// the table is sorted once and listed through Output.
//
// This header and all it includes make the hot path, compiled as one unit
// by the program that includes it (main.cpp, or the fuzz target), so that
// the flattening and the x86-64-v3 build below cover all of it. Every
// name of the core is internal to that unit (an unnamed namespace in each
// header), so that the compiler knows every use of every object: with the
// same code of external linkage, 100 MiB of prose took 1.36 times as long
// (9 alternating pairs), for 7% fewer instructions.

#pragma once

#include "echo.h"
#include "fail.h"
#include "key.h"
#include "output.h"
#include "platform.h"
#include "reader.h"
#include "sizes.h"
#include "splitter.h"
#include "table.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// On x86-64 Linux with GCC the run is built twice, for any x86-64 and for
// one with AVX2 and BMI2 (x86-64-v3), and the loader takes the one the
// machine can run. TOKLIST_BASELINE builds the first alone.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && !defined(TOKLIST_GENERIC_POSIX) && \
    !defined(TOKLIST_BASELINE)
#define TOKLIST_CLONES 1
#endif

namespace toklist {
namespace {

// Echo::expect makes room for a whole block's echo at once.
static_assert(Output::size >= Reader::block + 32);

// The newer instructions of x86-64-v3 (shifts that leave the flags alone,
// three-operand logic, VEX encodings) take 7% off its instructions on
// prose and on long lines. Flattened: else the splitting loop is left a
// function of its own, outside the newer build, at 13% more instructions.
// Output must have been started.
#ifdef TOKLIST_CLONES
[[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#else
[[gnu::flatten]]
#endif
static void run(const platform::Input &in) {
    Reader reader(in);
    Splitter split;
    TokenTable table(hash_key());
    Echo echo(table);
    platform::sandbox();

    // The table's slots keep their form through a block, and each form
    // has a loop of its own (see TokenTable::insert).
    auto block = [&](auto wide, bool last) {
        constexpr bool w = decltype(wide)::value;
        auto put = [&echo](std::string_view tok) { echo.put<w>(tok); };
        echo.expect(reader.size());
        if (last)
            split.finish(reader.data(), put);
        else
            split.scan(reader.data(), reader.size(), put);
        echo.drain<w>();
    };
    auto each_block = [&](bool last) {
        if (table.wide())
            block(std::true_type{}, last);
        else
            block(std::false_type{}, last);
    };
    while (reader.refill(split.settle())) {
        table.progress(in.size, reader.total(), echo.tokens(), reader.size());
        each_block(false);
    }
    each_block(true);

    table.each_sorted(
        [](std::uint64_t word, std::size_t len) { out.put_word_line(word, len); },
        [](std::string_view tok) {
            out.put(tok);
            out.put_newline();
        });
    out.flush();
    if (reader.error() != 0)
        fail(input_name, platform::error_text(reader.error()));
}

} // namespace
} // namespace toklist
