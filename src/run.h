// The road of the data, from the first read to the last line listed:
// Reader fills a large block, Splitter finds the tokens in it a piece at
// a time, each goes into the TokenTable and out through Output by way of
// Echo; at the end the table is sorted once and listed through Output.
//
// This header and all it includes make the hot path, compiled as one unit
// by the program that includes it (main.cpp, or the fuzz target), so that
// the flattening and the x86-64-v3 build of hot.h cover all of it. Every
// name of the core is internal to that unit (an unnamed namespace in each
// header), so that the compiler knows every use of every object: with the
// same code of external linkage, 100 MiB of prose took 1.36 times as long
// (9 alternating pairs), for 7% fewer instructions.

#pragma once

#include "echo.h"
#include "fail.h"
#include "hot.h"
#include "key.h"
#include "output.h"
#include "platform.h"
#include "reader.h"
#include "sizes.h"
#include "splitter.h"
#include "table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace toklist {
namespace {

// Echo::expect makes room for a whole block's echo at once.
static_assert(Output::size >= Reader::block + 32);

// Built for the newer machines as well (see hot.h). Output must have
// been started.
[[TOKLIST_HOT]]
static void run(const platform::Input &in) {
    Reader reader(in);
    Splitter split;
    TokenTable table(hash_key());
    Echo echo(table);
    platform::sandbox();

    // The table's slots keep their form through a block, and each form
    // has a loop of its own (see TokenTable::View). A block is split a
    // piece at a time, each piece's tokens then echoed (see Echo).
    auto block = [&](auto wide, bool last) {
        constexpr bool w = decltype(wide)::value;
        auto put = [&echo](std::string_view tok) { echo.put(tok); };
        echo.expect(reader.size());
        if (last) {
            split.finish(reader.data(), put);
            echo.drain<w>();
            return;
        }
        for (std::size_t end = split.scanned(); end < reader.size();) {
            end = std::min(reader.size(), end + Echo::piece);
            split.scan(reader.data(), end, put);
            echo.drain<w>();
        }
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
