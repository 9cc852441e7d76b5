// Reading test.txt: large blocks through the platform seam, the bytes of
// the token still being split carried to the front before the next read.
// Standard library and the platform seam only.

#pragma once

#include "memory.h"
#include "platform.h"
#include "sizes.h"
#include "tuning.h"

#include <cstdint>
#include <cstring>

namespace toklist {
namespace {

// test.txt, opened, and closed when it goes; false if it could not be
// opened.
class OpenInput {
  public:
    OpenInput() { opened_ = platform::open_input(input_name, in_); }
    OpenInput(const OpenInput &) = delete;
    OpenInput &operator=(const OpenInput &) = delete;
    ~OpenInput() { platform::close_input(in_); }
    explicit operator bool() const { return opened_; }
    const platform::Input &get() const { return in_; }

  private:
    platform::Input in_;
    bool opened_ = false;
};

// With the token in progress carried over, the splitter always sees a
// token whole.
class Reader {
  public:
    // 256 KiB: a block stays in the second level cache while it is
    // split and echoed; larger blocks no longer do, and ran slower, and
    // smaller ones ran no faster.
    static constexpr std::size_t block = tuning::sizes.read_block;
    // The token in progress, carried to the front, must leave room for a
    // read after it.
    static_assert(static_cast<std::size_t>(chunk_max) < block, "a read block must hold a whole chunk and more");

    explicit Reader(const platform::Input &in) : in_(in), buf_(allocate<char>(block + slack, true)) {}

    const char *data() const { return buf_.get(); }
    std::size_t size() const { return size_; }

    // Keeps the bytes from `from` on, moved to the front, and appends what
    // one read gives; false at the end of the input or on a read error.
    bool refill(std::size_t from) {
        size_ -= from;
        std::memmove(buf_.get(), buf_.get() + from, size_);
        if (eof_ || err_ != 0)
            return false;
        const std::ptrdiff_t n = platform::read_input(in_, buf_.get() + size_, block - size_, err_);
        if (n > 0) {
            size_ += static_cast<std::size_t>(n);
            total_ += static_cast<std::uint64_t>(n);
            return true;
        }
        eof_ = n == 0;
        return false;
    }

    // Bytes read so far.
    std::uint64_t total() const { return total_; }

    // The error number of the read that failed, or 0.
    int error() const { return err_; }

  private:
    const platform::Input &in_;
    Array<char> buf_;
    std::size_t size_ = 0;
    std::uint64_t total_ = 0;
    bool eof_ = false;
    int err_ = 0;
};

} // namespace
} // namespace toklist
