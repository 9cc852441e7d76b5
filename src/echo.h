// The echo: each token goes into the table and out to standard output a
// few tokens after it was split off. Standard library only.

#pragma once

#include "config.h"
#include "memory.h"
#include "output.h"
#include "table.h"
#include "tuning.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace toklist {
namespace {

// The splitter hands its tokens to put(), a piece of a block at a time;
// drain() then looks each up in the table and echoes it, `lookahead`
// tokens after its slot was asked of the memory. Apart, the two loops
// keep what they need in registers; in one loop, with the splitter's
// masks, a ring of the tokens in flight and the table's members, the run
// kept them all on the stack, and ran slower. The tokens point into the
// reader's buffer: drain() before it is refilled.

class Echo {
  public:
    // Bytes of a block split between two drains: their tokens, and the
    // piece itself, stay in the L2 cache. A token's end is a byte of the
    // piece or the one past it, each the end of one token at most (a
    // space at the piece's first byte ends the token in progress), or the
    // end of the input: at most piece + 1 tokens come between two drains.
    static constexpr std::size_t piece = tuning::piece;

    Echo(TokenTable &table, Output &out) : table_(table), out_(out) {}

    void put(std::string_view tok) {
        Token &t = batch_[count_++];
        t.data = tok.data(), t.size = tok.size();
    }

    // F is the table's form(), the same from a put() to the drain().
    // With narrow slots a long token is looked up in the loop (Look, see
    // TokenTable::find_or_add), but not while a store is open: the store
    // takes nearly all such tokens, and the look's code in the loop cost
    // the others.
    template <Form F> void drain() {
        if constexpr (F == Form::narrow) {
            if (!table_.stores_open()) {
                lines<F, true>();
                return;
            }
        }
        lines<F, false>();
    }

    // Tokens the table took up to the last drain(): all but those of up to
    // three bytes once the tiny set answers them (the tiny form), which
    // the growth's shares must not count, as they do not count a store's.
    std::uint64_t tokens() const { return tokens_; }

    // The tokens from here to the next drain() hold at most n bytes: they
    // are echoed with no test of the space left each.
    void expect(std::size_t n) { out_.reserve(n); }

  private:
    template <Form F, bool Look> void lines() {
        if (out_.line_mode())
            drain<F, true, Look>();
        else
            drain<F, false, Look>();
    }

    // Lines: the output is written at every newline. Its test is a
    // parameter, not a test at each token. A function of its own, built as
    // the run is: inlined into the run, it kept the view and the output's
    // position on the stack again.
    template <Form F, bool Lines, bool Look> [[TOKLIST_HOT, gnu::noinline]] void drain() {
        constexpr std::size_t ahead = TokenTable::lookahead;
        Token *const batch = batch_.get();
        const std::size_t n = count_;
        TokenTable::View view = table_.view();
        for (std::size_t i = 0; i < n && i < ahead; ++i)
            batch[i].asked = view.ask<F>(batch[i].text());
        Output &out = out_;
        char *pos = out.cursor();
        std::size_t tiny = 0;  // tokens of the tiny set, in the tiny form
        auto look_up_and_echo = [&](std::size_t i) {
            const std::string_view tok = batch[i].text();
            if constexpr (F == Form::tiny)
                tiny += tok.size() <= TinySet::most_bytes;
            if (!view.holds<F>(tok, batch[i].asked)) [[unlikely]] {
                out.set_cursor(pos); // the echo so far, should memory run out
                table_.find_or_add<F, Look>(view, tok, batch[i].asked);
            }
            pos = Output::copy(pos, tok);
            if (Lines && tok.back() == '\n') { // only a token's last byte can be a newline
                out.set_cursor(pos);
                out.flush();
                pos = out.cursor();
            }
        };
        std::size_t i = 0;
        for (; i + ahead < n; ++i) {
            batch[i + ahead].asked = view.ask<F>(batch[i + ahead].text());
            look_up_and_echo(i);
        }
        for (; i < n; ++i)
            look_up_and_echo(i);
        out.set_cursor(pos);
        tokens_ += n - tiny;
        count_ = 0;
    }

    struct Token {
        const char *data;
        std::size_t size;
        TokenTable::View::Asked asked; // written by drain()
        std::string_view text() const { return {data, size}; }
    };

    TokenTable &table_;
    Output &out_;
    Array<Token> batch_ = allocate<Token>(piece + 1);
    std::size_t count_ = 0;
    std::uint64_t tokens_ = 0;
};

} // namespace
} // namespace toklist
