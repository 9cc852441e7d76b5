// The road of the data, from the first read to the last line listed:
// Reader fills a large block, Splitter finds the tokens in it a piece at
// a time, each goes into the TokenTable and out through Output by way of
// Echo; at the end the table hands over its keys, sorted or ready to be,
// and the listing merges them into Output.
//
// This header and all it includes make the hot path, compiled as one unit
// by the program that includes it (main.cpp, or the fuzz target), so that
// the flattening and the x86-64-v3 build of TOKLIST_HOT (config.h) cover
// all of it. Every name of the core is internal to that unit (an unnamed
// namespace in each header), so that the compiler knows every use of
// every object: with external linkage the same code ran far slower.

#pragma once

#include "config.h"
#include "echo.h"
#include "fail.h"
#include "key.h"
#include "listing.h"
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

namespace toklist {
namespace {

// Echo::expect makes space for a whole block's echo at once.
static_assert(Output::size >= Reader::block + 32);

// Every block read goes through the table and out: the table's slots
// keep their form through a block, and each form has a loop of its own
// (see Slots::View). A block is split a piece at a time, each piece's
// tokens then echoed (see Echo).
inline void echo_input(const platform::Input &in, Reader &reader, Splitter &split, TokenTable &table, Echo &echo) {
    auto block = [&](auto form, bool last) {
        constexpr Form f = decltype(form)::value;
        auto put = [&echo](std::string_view tok) { echo.put(tok); };
        echo.expect(reader.size());
        if (last) {
            split.finish(reader.data(), put);
            echo.drain<f>();
            return;
        }
        for (std::size_t end = split.scanned(); end < reader.size();) {
            end = std::min(reader.size(), end + Echo::piece);
            split.scan(reader.data(), end, put);
            echo.drain<f>();
        }
    };
    auto each_block = [&](bool last) { with_form(table.form(), [&](auto form) { block(form, last); }); };
    while (reader.refill(split.settle())) {
        table.progress(in.size, reader.total(), echo.tokens(), reader.size());
        each_block(false);
    }
    each_block(true);
}

// The listing: every distinct key once, in unsigned byte order.
inline void list_keys(const TokenTable::Keys &keys, Output &out) {
    list_in_order<TokenTable::lookahead>(
        keys, [&](std::uint64_t word, std::size_t len) { out.put_word_line(word, len); },
        [&](std::string_view tok) {
            out.put(tok);
            out.put_newline();
        },
        [&](const KeyPair &k) { out.put_pair_line(k); });
}

// Built for the newer machines as well (see config.h); the two above
// are inlined into it. Inline, not static: a helper that times the
// phases includes this header and never calls it.
[[TOKLIST_HOT]]
inline void run(const platform::Input &in) {
    Output out;
    // Memory that runs out writes out the echo so far before the report.
    const OnOutOfMemory flush_first([](void *o) { static_cast<Output *>(o)->flush(); }, &out);
    TokenTable table(hash_key());
    int read_error = 0;
    { // the input's block and the echo's tokens, given back before the listing
        Reader reader(in);
        Splitter split;
        Echo echo(table, out);
        platform::sandbox();
        echo_input(in, reader, split, table, echo);
        read_error = reader.error();
    }
    list_keys(table.finish(), out);
    out.flush();
    if (read_error != 0)
        fail(input_name, platform::error_text(read_error));
}

} // namespace
} // namespace toklist
