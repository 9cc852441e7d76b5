// Splitting: cuts the reader's blocks into the chunks of a 1000-byte line
// buffer and the chunks into tokens. Standard library only.

#pragma once

#include "masks.h"
#include "sizes.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace toklist {
namespace {

// The bytes that matter (space, newline, zero byte) come 64 at a time as
// bit masks. A window with no zero byte and no end of a 999-byte
// chunk in it is split from its space and newline masks alone, one turn
// of the loop a token, so that runs of spaces cost nothing; other windows
// walk from one byte that matters to the next.

// Keeps the state of the chunk and of the token in progress from one block
// to the next. Positions are offsets into the reader's buffer.
class Splitter {
  public:
    // Calls emit(token) for every token that ends in buf[0, size); the
    // bytes before `scanned` were seen by an earlier call.
    template <typename Emit> void scan(const char *buf, std::size_t size, Emit &&emit) {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(size);
        for (std::ptrdiff_t base = scanned_; base < end; base += 64) {
            const Masks k = masks(buf + base);
            if (base + 64 <= end && !skipping_ && k.zero == 0 && chunk_ + chunk_max >= base + 64)
                plain_window(buf, base, k, emit);
            else
                window(buf, base, std::min(base + 64, end), k, emit);
        }
        scanned_ = end;
    }

    // How many bytes of the buffer were seen.
    std::size_t scanned() const { return static_cast<std::size_t>(scanned_); }

    // Where the bytes still needed begin (the token in progress), after
    // which every position moves down by that much: the caller drops the
    // bytes before it.
    std::size_t settle() {
        const std::ptrdiff_t from = skipping_ ? scanned_ : tok_;
        tok_ -= from, chunk_ -= from, scanned_ -= from;
        return static_cast<std::size_t>(from);
    }

    // At the end of the input: the last token, if it had no end of its own.
    template <typename Emit> void finish(const char *buf, Emit &&emit) {
        if (!skipping_ && scanned_ > tok_)
            emit(std::string_view(buf + tok_, scanned_ - tok_));
    }

  private:
    // The low n bits, n from 0 to 64.
    static std::uint64_t low_bits(std::ptrdiff_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

    // A window of 64 bytes with no zero byte, inside one chunk but for
    // the chunks that its newlines begin. A token starts at a non-space
    // after a space or a newline (or at the window's start, if no token
    // is in progress) and ends before a space that follows a token byte,
    // or with a newline; the k-th end closes the k-th start, or for the
    // first end the token in progress.
    template <typename Emit> void plain_window(const char *buf, std::ptrdiff_t base, const Masks &k, Emit &emit) {
        const bool open = tok_ < base; // a token in progress from before
        const std::uint64_t sep = k.space | k.newline;
        std::uint64_t starts = ~k.space & ((sep << 1) | (open ? 0 : 1));
        std::uint64_t ends = (k.space & ((~sep << 1) | (open ? 1 : 0))) | k.newline;
        // countr_zero(0) is 64: with no start left, `from` lands at the
        // window's end, where the next token can begin at the earliest.
        std::ptrdiff_t from = tok_;
        if (!open)
            from = base + std::countr_zero(starts), starts &= starts - 1;
        for (; ends != 0; ends &= ends - 1) {
            const int e = std::countr_zero(ends);
            emit(std::string_view(buf + from, base + e + static_cast<std::ptrdiff_t>((k.newline >> e) & 1) - from));
            from = base + std::countr_zero(starts), starts &= starts - 1;
        }
        tok_ = from;
        if (k.newline != 0)
            chunk_ = base + 64 - std::countl_zero(k.newline);
    }

    // Any other window, [base, lim): from one byte that matters to the next.
    template <typename Emit>
    void window(const char *buf, std::ptrdiff_t base, std::ptrdiff_t lim, const Masks &k, Emit &emit) {
        const std::uint64_t all = (k.space | k.newline | k.zero) & low_bits(lim - base);
        std::uint64_t m = all;
        while (m != 0) {
            const int bit = std::countr_zero(m);
            const std::ptrdiff_t p = base + bit;
            m &= m - 1;
            while (p - chunk_ >= chunk_max)
                chunk_limit(buf, emit);
            const char c = buf[p];
            if (skipping_) {
                if (c == '\n') {
                    tok_ = chunk_ = p + 1, skipping_ = false;
                    m = all & ~low_bits(bit + 1); // the stops that skipping dropped
                } else {
                    // Until the chunk ends, at a newline or at its 999th
                    // byte, nothing else matters: a run of zero bytes
                    // costs one turn a window, not one a byte.
                    m &= k.newline | ~low_bits(chunk_ + chunk_max - base);
                }
            } else if (c == ' ') {
                if (p > tok_)
                    emit(std::string_view(buf + tok_, p - tok_));
                tok_ = p + 1;
            } else if (c == '\n') {
                emit(std::string_view(buf + tok_, p + 1 - tok_));
                tok_ = chunk_ = p + 1;
            } else { // the zero byte: the rest of the chunk is not looked at
                if (p > tok_)
                    emit(std::string_view(buf + tok_, p - tok_));
                skipping_ = true;
            }
        }
        while (lim - chunk_ >= chunk_max)
            chunk_limit(buf, emit);
    }

    // The chunk reaches 999 bytes: a new one begins there, and cuts the
    // token in progress in two.
    template <typename Emit> void chunk_limit(const char *buf, Emit &emit) {
        const std::ptrdiff_t cut = chunk_ + chunk_max;
        if (!skipping_ && cut > tok_)
            emit(std::string_view(buf + tok_, cut - tok_));
        skipping_ = false;
        tok_ = chunk_ = cut;
    }

    std::ptrdiff_t scanned_ = 0; // bytes seen so far
    std::ptrdiff_t tok_ = 0;     // start of the token in progress
    std::ptrdiff_t chunk_ = 0;   // start of the current chunk
    bool skipping_ = false;      // after a zero byte, until the chunk ends
};

} // namespace
} // namespace toklist
