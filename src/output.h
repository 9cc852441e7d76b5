// Standard output: the echo and the listing go into one large buffer,
// written out through the platform seam. Standard library only.

#pragma once

#include "bits.h"
#include "fail.h"
#include "memory.h"
#include "platform.h"
#include "sizes.h"
#include "words.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace toklist {
namespace {

// Output: one large buffer, written through the platform when full. To a
// terminal it is written at every newline, so that a watcher sees each
// line as it is complete, as stdio's line buffering would show it.

class Output {
  public:
    // Space for a block's echo (the input block is 256 KiB), so that it
    // is written about once a block of output; a larger buffer ran no
    // faster.
    static constexpr std::size_t size = (256 + 4) * 1024;

    Output()
        : buf_(allocate<char>(size + slack)), pos_(buf_.get()), flush_at_(buf_.get() + size - chunk_max - 32),
          line_mode_(platform::output_is_terminal()) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // s must have slack bytes after it: short strings go as one 32-byte copy.
    void put(std::string_view s) {
        if (pos_ > flush_at_) [[unlikely]]
            flush();
        put_reserved(s);
    }

    // Makes space for n bytes of put_reserved, or of copies from cursor():
    // one test for a block's echo rather than one a token.
    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(buf_.get() + size - pos_) < n)
            flush();
    }

    void put_reserved(std::string_view s) {
        pos_ = copy(pos_, s);
        if (line_mode_ && s.back() == '\n') // only a token's last byte can be a newline
            flush();
    }

    // Where the next byte goes, for a caller that copies into the space
    // made, in a local pointer the compiler keeps in a register (a store
    // through out's own pointer may alias it, and anything else), and
    // hands back to set_cursor() before anything else is put or flushed
    // (or memory may run out, which writes out what was put).
    char *cursor() const { return pos_; }
    void set_cursor(char *p) { pos_ = p; }
    bool line_mode() const { return line_mode_; }

    // Copies s to `to`, a short s as one 32-byte copy (so both must have
    // space for 32 bytes); returns the end of the copy.
    static char *copy(char *to, std::string_view s) {
        if (s.size() <= 32) [[likely]]
            std::memcpy(to, s.data(), 32);
        else
            std::memcpy(to, s.data(), s.size());
        return to + s.size();
    }

    // A key of up to eight bytes, as the table keeps it (its bytes in a
    // little-endian word), and a newline: one test of the space for both.
    void put_word_line(std::uint64_t word, std::size_t len) {
        if (pos_ > flush_at_) [[unlikely]]
            flush();
        if constexpr (std::endian::native == std::endian::big)
            word = byteswap64(word);
        char *const at = pos_; // a store through pos_ may change pos_: it is read once
        std::memcpy(at, &word, 8);
        end_line(at, len);
    }

    // A key of up to 16 bytes as a pair of big-endian words (the second
    // zero for a key of up to eight bytes), and a newline, written in
    // place: built on the stack and copied, the copy's load waited for the
    // stores before it to reach the cache.
    void put_pair_line(const KeyPair &k) {
        if (pos_ > flush_at_) [[unlikely]]
            flush();
        char *const at = pos_;
        store_be(at, k.first), store_be(at + 8, k.second);
        end_line(at, pair_length(k));
    }

    void put_newline() {
        if (pos_ > flush_at_) [[unlikely]]
            flush();
        *pos_++ = '\n';
        if (line_mode_)
            flush();
    }

    // Ends the run at the first write that fails.
    void flush() {
        const std::size_t n = static_cast<std::size_t>(pos_ - buf_.get());
        pos_ = buf_.get();
        if (const int error = platform::write_output(buf_.get(), n); error != 0)
            fail("write error", platform::error_text(error));
    }

  private:
    // After a key of len bytes written at `at`, the cursor: its newline.
    void end_line(char *at, std::size_t len) {
        at[len] = '\n';
        pos_ = at + len + 1;
        if (line_mode_)
            flush();
    }

    Array<char> buf_;
    char *pos_;
    const char *flush_at_; // past this, the largest token (999 bytes) and a 32-byte copy may not fit
    bool line_mode_;
};

} // namespace
} // namespace toklist
