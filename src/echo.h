// The echo: each token goes into the table and out to standard output a
// few tokens after it was split off. Standard library only.

#pragma once

#include "delay.h"
#include "output.h"
#include "table.h"

#include <cstddef>
#include <string_view>

namespace toklist {
namespace {

// Each token goes into the table and out as echo a few tokens after it was
// split off, so that its slot in the table is on its way from memory in
// the meantime. The tokens point into the reader's buffer: drain() before
// it is refilled.

class Echo {
  public:
    explicit Echo(TokenTable &table) : table_(table) {}

    // Wide is the table's wide(), the same from a token to the drain().
    template <bool Wide> void put(std::string_view tok) {
        TokenTable::Hashed &slot = pending_.next([this](const TokenTable::Hashed &t) { take<Wide>(t); });
        slot = table_.prepare<Wide>(tok);
    }

    template <bool Wide> void drain() {
        tokens_ += pending_.drain([this](const TokenTable::Hashed &t) { take<Wide>(t); });
    }

    // Tokens handled up to the last drain().
    std::uint64_t tokens() const { return tokens_; }

    // The tokens from here to the next drain() hold at most n bytes: they
    // are echoed with no test of the room left each.
    void expect(std::size_t n) { out.make_room(n); }

  private:
    template <bool Wide> void take(const TokenTable::Hashed &t) {
        table_.insert<Wide>(t);
        out.put_in_room(t.tok);
    }

    TokenTable &table_;
    Delay<TokenTable::Hashed, TokenTable::lookahead> pending_;
    std::uint64_t tokens_ = 0;
};

} // namespace
} // namespace toklist
