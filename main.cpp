// toklist: echo the space-separated tokens of ./test.txt, then list each
// distinct token once, in unsigned byte order, one per line.
//
// The input is raw bytes. It is cut into chunks the way a 1000-byte line
// buffer would cut it: a chunk ends after a newline or after 999 bytes,
// whichever comes first. Tokens are the runs of non-space bytes inside a
// chunk, up to the chunk's first zero byte; a token never spans two chunks,
// and the newline that ends a line belongs to that line's last token.
//
// The road of the data: Reader fills a large block with read(2); Splitter
// finds the tokens in it, 64 bytes at a time; each token goes into the
// TokenTable and out through Output; at the end the table is sorted once
// and listed through Output.
//
// Errors end the run where they happen, as err(3) does: the message, what
// was echoed written out first when memory runs out, status 1. Nothing
// is thrown, since a run near its memory limit may have no room left for
// the exception itself.

// Files past 2 GiB on 32-bit systems too.
#define _FILE_OFFSET_BITS 64

#include "hash.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__linux__) && !defined(TOKLIST_NO_SANDBOX)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#if defined(__SSE2__) && !defined(TOKLIST_PORTABLE)
#include <emmintrin.h>
#define TOKLIST_SSE2 1
#endif

// On x86-64 Linux with GCC the run is built twice, for any x86-64 and for
// one with AVX2 and BMI2 (x86-64-v3), and the loader takes the one the
// machine can run. TOKLIST_BASELINE builds the first alone.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(TOKLIST_BASELINE)
#define TOKLIST_CLONES 1
#endif

namespace {

using toklist::load_le;
using toklist::low_bytes;

constexpr const char *input_name = "test.txt";
constexpr std::ptrdiff_t chunk_max = 999; // bytes a 1000-byte line buffer holds
// Room after every buffer's data, so that the splitter, the hash and the
// copies may load whole words past a token's end.
constexpr std::size_t slack = 64;

// ---------------------------------------------------------------------
// Failures that end the run.

// "toklist: what: why", as err(3) words it.
[[noreturn]] void fail(const char *what, const char *why = nullptr) {
    std::fprintf(stderr, "toklist: %s%s%s\n", what, why ? ": " : "", why ? why : "");
    std::exit(1);
}

// Writes out what was echoed, then reports; defined after Output.
[[noreturn]] void out_of_memory();

// ---------------------------------------------------------------------
// Memory for the large arrays. Large blocks are marked for transparent
// huge pages, where the system has them: one page fault and one TLB entry
// for 2 MiB instead of 512. With 12 million distinct tokens, whose table
// is probed at random, that takes a fifth off the run. Zeroed memory comes
// from calloc, which takes large blocks from the system already zero: no
// memset (a tenth off the same run), and its pages cost nothing until they
// are touched, so a small input stays small.

constexpr std::size_t huge_page = std::size_t{2} << 20;

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Array = std::unique_ptr<T[], Free>;

// Asks for huge pages for the 2 MiB pages wholly inside [p, p + bytes);
// only advice: without it, plain pages.
void advise_huge(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge_page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p, (void)bytes;
#endif
}

// Never returns empty: when memory runs out, the run ends there.
template <typename T> Array<T> allocate(std::size_t n, bool zeroed = false) {
    static_assert(std::is_trivial_v<T>);
    if (n > (SIZE_MAX - huge_page) / sizeof(T)) // bytes rounded up to a huge page must not wrap
        out_of_memory();
    const std::size_t bytes = n * sizeof(T);
    std::size_t span = bytes;
    void *p = nullptr;
    if (zeroed) {
        p = std::calloc(n, sizeof(T));
    } else if (bytes >= huge_page / 2) {
        span = (bytes + huge_page - 1) / huge_page * huge_page;
        p = std::aligned_alloc(huge_page, span);
    } else {
        p = std::malloc(bytes);
    }
    if (p == nullptr)
        out_of_memory();
    advise_huge(p, span);
    return Array<T>(static_cast<T *>(p));
}

// ---------------------------------------------------------------------
// Output: one large buffer, written with write(2) when full. To a
// terminal it is written at every newline, so that a watcher sees each
// line as it is complete, as stdio's line buffering would show it.

class Output {
  public:
    // Room for a block's echo (the input block is 256 KiB), so that it
    // is written about once a block, as it was with a 256 KiB buffer; a
    // buffer of twice that ran no faster.
    static constexpr std::size_t size = (256 + 4) * 1024;

    void start() {
        buf_ = allocate<char>(size + slack);
        pos_ = buf_.get();
        full_ = buf_.get() + size - chunk_max - 32;
        line_mode_ = isatty(STDOUT_FILENO) == 1;
    }

    // s must have slack bytes after it: short strings go as one 32-byte copy.
    void put(std::string_view s) {
        if (pos_ > full_) [[unlikely]]
            flush();
        put_in_room(s);
    }

    // Makes room for n bytes of put_in_room: one test for a block's echo
    // rather than one a token took 7% off the instructions on prose and
    // on long lines.
    void make_room(std::size_t n) {
        if (static_cast<std::size_t>(buf_.get() + size - pos_) < n)
            flush();
    }

    void put_in_room(std::string_view s) {
        if (s.size() <= 32) [[likely]]
            std::memcpy(pos_, s.data(), 32);
        else
            std::memcpy(pos_, s.data(), s.size());
        pos_ += s.size();
        if (line_mode_ && s.back() == '\n') // only a token's last byte can be a newline
            flush();
    }

    // A key of up to eight bytes, as the table keeps it: its bytes in a
    // little-endian word.
    void put_word(std::uint64_t word, std::size_t len) {
        if (pos_ > full_) [[unlikely]]
            flush();
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        std::memcpy(pos_, &word, 8);
        pos_ += len;
    }

    void put_newline() {
        if (pos_ > full_) [[unlikely]]
            flush();
        *pos_++ = '\n';
        if (line_mode_)
            flush();
    }

    // Ends the run at the first write that fails. A write that takes
    // nothing and reports nothing counts as failed (a full device, most
    // likely), since trying again would loop for ever; a descriptor that
    // was handed over non-blocking is waited for.
    void flush() {
        const char *p = buf_.get();
        std::size_t left = static_cast<std::size_t>(pos_ - p);
        pos_ = buf_.get();
        while (left > 0) {
            const ssize_t n = write(STDOUT_FILENO, p, left);
            if (n > 0) {
                p += n;
                left -= static_cast<std::size_t>(n);
            } else if (n == 0) {
                fail("write error", std::strerror(ENOSPC));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
                if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
                    fail("write error", std::strerror(errno));
            } else if (errno != EINTR) {
                fail("write error", std::strerror(errno));
            }
        }
    }

  private:
    Array<char> buf_;
    char *pos_ = nullptr;
    const char *full_ = nullptr; // past this, the largest token (999 bytes) and a 32-byte copy may not fit
    bool line_mode_ = false;
};

// The run's one output, reachable from the end of the run by running out
// of memory, which writes out the echo so far before it reports.
Output out;

void out_of_memory() {
    out.flush();
    fail("out of memory");
}

// An open file descriptor, closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// ---------------------------------------------------------------------
// Reading: large blocks with read(2). The bytes of a token still being
// split are carried to the front of the buffer before the next read, so
// the splitter always sees a token whole.

class Reader {
  public:
    // Measured on prose: 1 MiB blocks ran 9% slower than 256 KiB ones (a
    // block no longer stays in L2 while it is split), 64 KiB ones the same.
    static constexpr std::size_t block = 256 * 1024;

    explicit Reader(int fd) : fd_(fd), buf_(allocate<char>(block + slack, true)) {}

    const char *data() const { return buf_.get(); }
    std::size_t size() const { return size_; }

    // Keeps the bytes from `from` on, moved to the front, and appends what
    // one read(2) gives; false at the end of the input or on a read error.
    bool refill(std::size_t from) {
        size_ -= from;
        std::memmove(buf_.get(), buf_.get() + from, size_);
        if (eof_ || err_ != 0)
            return false;
        for (;;) {
            ssize_t n = read(fd_, buf_.get() + size_, block - size_);
            if (n > 0) {
                size_ += static_cast<std::size_t>(n);
                total_ += static_cast<std::uint64_t>(n);
                return true;
            }
            if (n == 0) {
                eof_ = true;
                return false;
            }
            if (errno != EINTR) {
                err_ = errno;
                return false;
            }
        }
    }

    // Bytes read so far.
    std::uint64_t total() const { return total_; }

    // errno of the read that failed, or 0.
    int error() const { return err_; }

  private:
    int fd_;
    Array<char> buf_;
    std::size_t size_ = 0;
    std::uint64_t total_ = 0;
    bool eof_ = false;
    int err_ = 0;
};

// A block's echo fits in the output buffer.
static_assert(Output::size >= Reader::block + 32);

// ---------------------------------------------------------------------
// Splitting: finds the bytes that matter (space, newline, zero byte) 64 at
// a time as bit masks. A window with no zero byte and no end of a 999-byte
// chunk in it is split from its space and newline masks alone, one turn
// of the loop a token, so that runs of spaces cost nothing; other windows
// walk from one byte that matters to the next.

// Which of 64 bytes are spaces, newlines and zero bytes.
struct Masks {
    std::uint64_t space, newline, zero;
};

#ifdef TOKLIST_SSE2
Masks masks(const char *p) {
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    Masks m = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        auto bits = [i](__m128i hit) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * i);
        };
        m.space |= bits(_mm_cmpeq_epi8(v, space));
        m.newline |= bits(_mm_cmpeq_epi8(v, newline));
        m.zero |= bits(_mm_cmpeq_epi8(v, zero));
    }
    return m;
}
#else
// Portable: eight bytes at a time in a word.
std::uint64_t zero_bytes(std::uint64_t x) { // 0x80 in each byte of x that is zero
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    return ~(((x & low7) + low7) | x) & ~low7;
}

// Gathers the top bit of each byte into the low eight bits.
std::uint64_t gather(std::uint64_t hit) { return ((hit >> 7) * 0x0102040810204080) >> 56; }

Masks masks(const char *p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    Masks m = {0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t x = load_le(p + 8 * i);
        m.space |= gather(zero_bytes(x ^ (ones * ' '))) << (8 * i);
        m.newline |= gather(zero_bytes(x ^ (ones * '\n'))) << (8 * i);
        m.zero |= gather(zero_bytes(x)) << (8 * i);
    }
    return m;
}
#endif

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

// ---------------------------------------------------------------------
// Holds the last N items back: each new item comes in as the one put in
// N items before it is handed over, so that memory asked for when an item
// came in has arrived by the time it is handled.

template <typename T, std::size_t N> class Delay {
    static_assert(std::has_single_bit(N));

  public:
    // The place for the next item, once the oldest, if N are held, is taken.
    template <typename Take> T &next(Take &&take) {
        T &slot = ring_[in_++ % N];
        if (in_ > N)
            take(slot);
        return slot;
    }

    // Hands over what is held, oldest first.
    template <typename Take> void drain(Take &&take) {
        for (std::size_t i = in_ > N ? in_ - N : 0; i < in_; ++i)
            take(ring_[i % N]);
        in_ = 0;
    }

  private:
    std::array<T, N> ring_; // each place is written before it is read
    std::size_t in_ = 0;    // items put in since the last drain
};

// ---------------------------------------------------------------------
// The token table: a set of byte strings with no allocation per token,
// sorted once at the end.
//
// An open-addressing table of 64-bit slots, probed linearly. A key of up
// to eight bytes lives in its slot itself, as its bytes in a little-endian
// word padded with zero bytes: no token holds a zero byte, so the word
// tells the key and its length, and a lookup is one comparison with no
// other memory touched (on prose that took a sixth off). Longer keys live
// in an arena, each as a 16-bit length and its bytes, in the order they
// were first seen; their slot has a zero low byte (which no short key
// has), the key's offset in bits 8 to 47 and 16 bits of its hash above,
// the lowest of them always set, so that no long key's slot is zero.
//
// Why not std::unordered_set<std::string>: with it (looked up by
// string_view, its keys sorted at the end) the 100 MB prose corpus took
// 6.5 times as long, and 12 million distinct tokens 22 times as long in
// 2.8 times the memory (1064 MB against 376 MB).

// Equal bytes, n of them; both sides must have slack bytes after them.
bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n <= 16)
        return load_le(a) == load_le(b) && load_le(a + n - 8) == load_le(b + n - 8);
    return std::memcmp(a, b, n) == 0;
}

// Sorts [first, last), whose keys agree in their first `depth` bytes, by
// byte `depth` of key(e) (a big-endian word) into 256 buckets in place
// (American flag sort), each bucket by the next byte, and small buckets,
// and what is left once all eight bytes agree, with `less`. Against one
// std::sort it takes a third off: 0.9 s against 1.4 s for 12 million keys,
// 4 ms against 6 ms for 71 thousand.
template <typename T, typename Key, typename Less>
void radix_sort(T *first, T *last, int depth, const Key &key, const Less &less) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < 256 || depth == 8) {
        std::sort(first, last, less);
        return;
    }
    const int shift = 56 - 8 * depth;
    auto digit = [&](const T &e) { return static_cast<std::size_t>(key(e) >> shift) & 0xff; };
    std::array<std::size_t, 256> count{}, next, end;
    for (const T *e = first; e != last; ++e)
        ++count[digit(*e)];
    std::size_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        next[b] = sum;
        end[b] = sum += count[b];
    }
    for (std::size_t b = 0; b < 256; ++b) {
        while (next[b] < end[b]) {
            T e = first[next[b]];
            for (std::size_t d = digit(e); d != b; d = digit(e))
                std::swap(e, first[next[d]++]);
            first[next[b]++] = e;
        }
    }
    for (std::size_t b = 0, start = 0; b < 256; start = end[b++])
        if (count[b] > 1)
            radix_sort(first + start, first + end[b], depth + 1, key, less);
}

// Sorts n words least significant byte first, through tmp (room for n
// more): a pass for each byte in which the words differ, each a read and
// a write in order, where the in-place sort above jumps about. On 12.4
// million keys of up to eight bytes it sorts in a quarter of the time.
// The sorted words end in a, or in tmp: the one returned.
std::uint64_t *lsd_sort(std::uint64_t *a, std::uint64_t *tmp, std::size_t n) {
    std::array<std::array<std::size_t, 256>, 8> count{};
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d)
            ++count[d][(a[i] >> (8 * d)) & 0xff];
    for (int d = 0; d < 8; ++d) {
        std::array<std::size_t, 256> &c = count[d];
        if (n == 0 || c[(a[0] >> (8 * d)) & 0xff] == n)
            continue; // all alike in this byte
        std::size_t sum = 0;
        for (std::size_t &b : c)
            sum += std::exchange(b, sum);
        for (std::size_t i = 0; i < n; ++i)
            tmp[c[(a[i] >> (8 * d)) & 0xff]++] = a[i];
        std::swap(a, tmp);
    }
    return a;
}

class TokenTable {
  public:
    // How many keys ahead the memory is asked for. Against 8 and 32, 16
    // ran 3 to 8% faster, on prose and on 12 million distinct tokens.
    static constexpr std::size_t lookahead = 16;

    explicit TokenTable(const toklist::HashKey &key)
        : key_(key), slots_(allocate<std::uint64_t>(std::size_t{1} << initial_bits, true)) {}

    // A token with its hash and its first eight bytes as a word padded
    // with zero bytes, which for a token of up to eight bytes is its slot
    // word; its slot already asked of the memory: the caller inserts it a
    // few tokens later, once the slot has arrived.
    struct Hashed {
        std::string_view tok;
        std::uint64_t hash, w0;
    };

    [[gnu::always_inline]] Hashed prepare(std::string_view tok) const {
        const std::uint64_t w0 = load_le(tok.data()) & toklist::word_masks[std::min<std::size_t>(tok.size(), 16)].first;
        const std::uint64_t h = hash_bytes(key_, tok.data(), tok.size());
        __builtin_prefetch(&slots_[h >> shift_]);
        return {tok, h, w0};
    }

    // A short key found in its home slot, the one prefetched, costs one
    // comparison; the rest is out of line.
    [[gnu::always_inline]] void insert(const Hashed &t) {
        if (t.tok.size() > 8) {
            insert_long(t);
            return;
        }
        const std::size_t i = t.hash >> shift_;
        if (slots_[i] != t.w0) [[unlikely]]
            insert_short(t, i);
    }

    // The file's size, if known, and how much of it has been read: when
    // it grows, the table may jump towards the size the rest will need.
    void progress(std::uint64_t size, std::uint64_t read) { input_size_ = size, input_read_ = read; }

    // Calls visit(word, length) for every key of up to eight bytes and
    // visit(key) for the others, all in unsigned byte order. The table is
    // used up: the short keys are sorted in place in its slots.
    template <typename Short, typename Long> void each_sorted(Short &&visit_short, Long &&visit_long) {
        // Short keys to the front, as big-endian words: their order as
        // numbers is the order of the keys.
        std::size_t ns = 0;
        for (std::size_t i = 0; i <= mask_; ++i)
            if ((slots_[i] & 0xff) != 0)
                slots_[ns++] = __builtin_bswap64(slots_[i]);
        // The free slots serve as the sort's second copy where they are
        // room enough; else it is asked for, and without it the keys are
        // sorted in place, more slowly.
        std::uint64_t *shorts = slots_.get();
        if (mask_ + 1 - ns >= ns) {
            if (lsd_sort(shorts, shorts + ns, ns) != shorts)
                std::memcpy(shorts, shorts + ns, ns * sizeof(std::uint64_t));
        } else if (Array<std::uint64_t> tmp{static_cast<std::uint64_t *>(std::malloc(ns * sizeof(std::uint64_t)))}) {
            if (lsd_sort(shorts, tmp.get(), ns) != shorts)
                std::memcpy(shorts, tmp.get(), ns * sizeof(std::uint64_t));
        } else {
            radix_sort(shorts, shorts + ns, 0, [](std::uint64_t v) { return v; }, std::less<>());
        }
        // The rest of the slots go back before the long keys are sorted.
        if (void *fit = std::realloc(slots_.get(), std::max<std::size_t>(ns, 1) * sizeof(std::uint64_t))) {
            (void)slots_.release();
            slots_.reset(static_cast<std::uint64_t *>(fit));
            shorts = slots_.get();
        }

        Array<Entry> longs = allocate<Entry>(long_count_);
        std::size_t nl = 0;
        arena_.each([&](std::uint64_t offset, std::string_view key) { longs[nl++] = {prefix(key), offset}; });
        radix_sort(longs.get(), longs.get() + nl, 0, [](const Entry &e) { return e.prefix; },
                   [this](const Entry &a, const Entry &b) {
                       if (a.prefix != b.prefix)
                           return a.prefix < b.prefix;
                       return arena_.at(a.offset).substr(8) < arena_.at(b.offset).substr(8);
                   });

        // A short key comes before a long one whose first eight bytes are
        // not below it: equal, it is a prefix of the long one.
        for (std::size_t s = 0, l = 0; s < ns || l < nl;) {
            if (l == nl || (s < ns && shorts[s] <= longs[l].prefix)) {
                const std::uint64_t w = __builtin_bswap64(shorts[s++]);
                visit_short(w, static_cast<std::size_t>(71 - std::countl_zero(w)) / 8);
            } else {
                if (l + lookahead < nl)
                    __builtin_prefetch(arena_.address(longs[l + lookahead].offset));
                visit_long(arena_.at(longs[l++].offset));
            }
        }
    }

  private:
    // 4 Ki slots (32 KiB): the listing finds the short keys by reading
    // every slot, which must cost a small input nothing (from 2 MiB it
    // made a 20-byte test.txt half as slow again).
    static constexpr int initial_bits = 12;
    // With a fresh key, an insert passes 128 full slots at half load, or
    // 1024 at three quarters, only by a chance too small to meet (the
    // longest seen among 12.4 million distinct tokens were 49 and 194).
    // Such a cluster, whatever made it, is broken up by growing early,
    // unless the table is already sparse (an eighth full), which bounds
    // what this can cost in memory.
    static std::size_t probe_limit(int bits) { return bits >= 22 ? 1024 : 128; }

    static constexpr int offset_shift = 8, tag_shift = 48;
    static constexpr std::uint64_t offset_mask = (std::uint64_t{1} << 40) - 1;

    std::uint64_t hash_word(std::uint64_t w) const { return toklist::hash_word(key_, w); }

    // What a long key's slot keeps of its hash. Zero marks a free slot,
    // and the first key in the arena has offset 0: were its hash's 16 low
    // bits zero too, its slot would read as free, and the key would be
    // added anew at every sight and listed as often.
    static std::uint64_t tag(std::uint64_t hash) { return (hash & 0xffff) | 1; }

    static std::uint64_t long_slot(std::uint64_t hash, std::uint64_t offset) {
        return (tag(hash) << tag_shift) | (offset << offset_shift);
    }

    [[gnu::noinline]] void insert_short(const Hashed &t, std::size_t i) {
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i];
            if (s == t.w0)
                return;
            if (s == 0) {
                slots_[i] = t.w0;
                added(probes);
                return;
            }
        }
    }

    [[gnu::noinline]] void insert_long(const Hashed &t) {
        const std::uint64_t want = tag(t.hash);
        std::size_t i = t.hash >> shift_;
        for (std::size_t probes = 0;; ++probes, i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i];
            if (s == 0) {
                slots_[i] = long_slot(t.hash, arena_.add(t.tok));
                ++long_count_;
                added(probes);
                return;
            }
            if ((s & 0xff) == 0 && (s >> tag_shift) == want) {
                const std::string_view key = arena_.at((s >> offset_shift) & offset_mask);
                if (key.size() == t.tok.size() && same_bytes(key.data(), t.tok.data(), t.tok.size()))
                    return;
            }
        }
    }

    void added(std::size_t probes) {
        if (++count_ > limit_ || (probes > probe_limit(64 - shift_) && count_ > (mask_ >> 3)))
            grow();
    }

    // A key's first eight bytes as a big-endian number: the order of these
    // numbers is the order of the keys as far as they go.
    struct Entry {
        std::uint64_t prefix, offset;
    };
    static std::uint64_t prefix(std::string_view key) { return __builtin_bswap64(load_le(key.data())); }

    // Blocks grow from 64 KiB to 2 MiB, so that a small input stays small;
    // an offset is the block's number times 2 MiB plus the key's place in it.
    class Arena {
      public:
        static constexpr int block_bits = 21;
        static constexpr std::size_t block_max = std::size_t{1} << block_bits;

        std::uint64_t add(std::string_view key) {
            const std::size_t need = 2 + key.size();
            if (count_ == 0 || blocks_[count_ - 1].used + need > capacity(count_ - 1))
                new_block();
            Block &b = blocks_[count_ - 1];
            char *p = b.data + b.used;
            const std::uint16_t len = static_cast<std::uint16_t>(key.size());
            std::memcpy(p, &len, 2);
            std::memcpy(p + 2, key.data(), key.size());
            const std::uint64_t offset = ((std::uint64_t{count_} - 1) << block_bits) | b.used;
            b.used += need;
            return offset;
        }

        const char *address(std::uint64_t offset) const {
            return blocks_[offset >> block_bits].data + (offset & (block_max - 1));
        }

        std::string_view at(std::uint64_t offset) const {
            const char *p = address(offset);
            std::uint16_t len;
            std::memcpy(&len, p, 2);
            return {p + 2, len};
        }

        // Calls f(offset, key) for every key, in the order they were added.
        template <typename F> void each(F &&f) const {
            for (std::size_t b = 0; b < count_; ++b)
                for (std::size_t pos = 0; pos < blocks_[b].used;) {
                    const std::uint64_t offset = (std::uint64_t{b} << block_bits) | pos;
                    std::string_view key = at(offset);
                    f(offset, key);
                    pos += 2 + key.size();
                }
        }

      private:
        // A block's bytes belong to the arena and are freed with it.
        struct Block {
            char *data;
            std::size_t used;
        };

        // Bytes for keys in a block; with the slack after them, a full-size
        // block is exactly one huge page.
        static std::size_t capacity(std::size_t block) {
            return (block >= 5 ? block_max : (std::size_t{64} << 10) << block) - slack;
        }

        void new_block() {
            if ((std::uint64_t{count_} + 1) << block_bits > offset_mask)
                out_of_memory();
            if (count_ == room_) {
                const std::size_t room = room_ == 0 ? 64 : 2 * room_;
                void *bigger = std::realloc(blocks_.get(), room * sizeof(Block));
                if (bigger == nullptr)
                    out_of_memory();
                (void)blocks_.release();
                blocks_.reset(static_cast<Block *>(bigger));
                room_ = room;
            }
            const std::size_t size = capacity(count_);
            blocks_[count_] = {allocate<char>(size + slack).release(), 0};
            std::memset(blocks_[count_].data + size, 0, slack);
            ++count_;
        }

        Array<Block> blocks_;
        std::size_t count_ = 0, room_ = 0;

      public:
        Arena() = default;
        Arena(const Arena &) = delete;
        Arena &operator=(const Arena &) = delete;
        ~Arena() {
            for (std::size_t i = 0; i < count_; ++i)
                std::free(blocks_[i].data);
        }
    };

    // Grows at the load limit below, to twice the slots, or further, to
    // what the new keys per byte read since the last growth foretell for
    // the rest of the file, so as not to rebuild the table over and over
    // on a file of mostly distinct tokens. Small tables and the first
    // growth do not jump (one measure is too few), and none goes more than
    // fourfold, so that a file whose new tokens thin out stays near its
    // size. The short keys are rehashed from the old slots, the long ones
    // from the arena, both read in order.
    [[gnu::noinline]] void grow() {
        const int had = 64 - shift_;
        int bits = had + 1;
        if (had >= jump_from_bits && grown_at_read_ > 0 && input_size_ > input_read_ && input_read_ > grown_at_read_) {
            const double rate = static_cast<double>(count_ - grown_at_count_) /
                                static_cast<double>(input_read_ - grown_at_read_);
            const double expected = static_cast<double>(count_) + rate * static_cast<double>(input_size_ - input_read_);
            // Aimed at seven eighths full: a forecast a little high must
            // not double the table; a little low costs a growth more.
            while (bits < had + 2 && bits < max_jump_bits &&
                   static_cast<double>(std::size_t{7} << (bits - 3)) < expected)
                ++bits;
        }
        grown_at_count_ = count_, grown_at_read_ = input_read_;
        Array<std::uint64_t> old = std::move(slots_);
        const std::size_t old_size = mask_ + 1;
        if (long_count_ == count_) // every key is in the arena: the old slots may go first
            old.reset();
        slots_ = allocate<std::uint64_t>(std::size_t{1} << bits, true);
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        limit_ = limit(bits);
        // Each key is placed `lookahead` keys after its slot was prefetched.
        Delay<std::pair<std::uint64_t, std::uint64_t>, lookahead> pending; // hash, slot
        auto place = [&](const std::pair<std::uint64_t, std::uint64_t> &k) {
            std::size_t i = k.first >> shift_;
            while (slots_[i] != 0)
                i = (i + 1) & mask_;
            slots_[i] = k.second;
        };
        auto ask = [&](std::uint64_t h, std::uint64_t slot) {
            __builtin_prefetch(&slots_[h >> shift_], 1);
            pending.next(place) = {h, slot};
        };
        for (std::size_t i = 0; old && i < old_size; ++i)
            if ((old[i] & 0xff) != 0)
                ask(hash_word(old[i]), old[i]);
        old.reset();
        arena_.each([&](std::uint64_t offset, std::string_view key) {
            const std::uint64_t h = hash_bytes(key_, key.data(), key.size());
            ask(h, long_slot(h, offset));
        });
        pending.drain(place);
    }

    // Tables below 8 MiB only double: their rebuilds cost little, and the
    // rate of new tokens early in a file foretells too much for text, whose
    // vocabulary comes early (prose grew to 12 MiB for 50,000 words).
    // No jump goes past 2^27 slots (1 GiB).
    static constexpr int jump_from_bits = 20, max_jump_bits = 27;

    // Keys a table of 2^bits slots takes before it grows. Below 2 MiB, a
    // quarter: short probes cost less than the memory there (with half,
    // prose of a 50,000-word vocabulary ran a fifth slower in a table half
    // the size). From 2 MiB, half, where linear probing stays short; from 32 MiB
    // up three quarters, which saves a third of the memory of a large
    // table, and of the zeroing of its pages, for somewhat longer probes.
    static std::size_t limit(int bits) {
        const std::size_t slots = std::size_t{1} << bits;
        return bits >= 22 ? slots / 4 * 3 : bits >= 18 ? slots / 2 : slots / 4;
    }

    toklist::HashKey key_;
    Array<std::uint64_t> slots_;
    int shift_ = 64 - initial_bits;
    std::size_t mask_ = (std::size_t{1} << initial_bits) - 1;
    std::size_t limit_ = limit(initial_bits);
    std::size_t count_ = 0, long_count_ = 0;
    std::uint64_t input_size_ = 0, input_read_ = 0;
    std::size_t grown_at_count_ = 0; // keys and bytes read at the last growth
    std::uint64_t grown_at_read_ = 0;
    Arena arena_;
};

// ---------------------------------------------------------------------
// Each token goes into the table and out as echo a few tokens after it was
// split off, so that its slot in the table is on its way from memory in
// the meantime. The tokens point into the reader's buffer: drain() before
// it is refilled.

class Echo {
  public:
    explicit Echo(TokenTable &table) : table_(table) {}

    void operator()(std::string_view tok) {
        TokenTable::Hashed &slot = pending_.next([this](const TokenTable::Hashed &t) { take(t); });
        slot = table_.prepare(tok);
    }

    void drain() {
        pending_.drain([this](const TokenTable::Hashed &t) { take(t); });
    }

    // The tokens from here to the next drain() hold at most n bytes: they
    // are echoed with no test of the room left each.
    void expect(std::size_t n) { out.make_room(n); }

  private:
    void take(const TokenTable::Hashed &t) {
        table_.insert(t);
        out.put_in_room(t.tok);
    }

    TokenTable &table_;
    Delay<TokenTable::Hashed, TokenTable::lookahead> pending_;
};

// ---------------------------------------------------------------------
// Setting up the run.

// Opens the input; -1 when it cannot be opened, which the program treats
// as an empty run. A directory counts as unopenable, as on systems whose
// open(2) refuses to read one.
int open_input(struct stat &st) {
    int fd = open(input_name, O_RDONLY);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether standard output is test.txt itself while test.txt has bytes to
// read, or is appended to: the echo would be read back as input, and an
// echo that holds no space and no zero byte reproduces itself, so the file
// would grow until the disk is full. Written at or past its end is no
// safer than before it: what is echoed there is still ahead of the reader.
// cat(1) refuses the same. Written from its start after the shell emptied
// it, there is nothing to read back. With standard output closed,
// test.txt itself may be descriptor 1, open for reading only: writing
// there fails, as to any closed output.
bool feeds_input(int fd, const struct stat &in) {
    struct stat o;
    if (fd == STDOUT_FILENO || fstat(STDOUT_FILENO, &o) != 0 || !S_ISREG(o.st_mode) || o.st_dev != in.st_dev || o.st_ino != in.st_ino)
        return false;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return in.st_size > 0 || (flags >= 0 && (flags & O_APPEND) != 0);
}

// A fresh key for every run, from the kernel's random pool; before that
// pool is ready (early boot), from the 16 random bytes the kernel hands
// every new program.
toklist::HashKey hash_key() {
#ifdef TOKLIST_FIXED_KEY
    return toklist::fixed_key;
#else
    toklist::HashKey key;
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key))
        return key;
    key = toklist::fixed_key;
    if (const void *r = reinterpret_cast<const void *>(getauxval(AT_RANDOM))) {
        std::uint64_t w[2];
        std::memcpy(w, r, sizeof w);
        key.k0 ^= w[0], key.k1 ^= w[1], key.k2 ^= toklist::mix(w[0], w[1]);
    }
    return key;
#endif
}

// From the first byte read on, the run needs no more than to read, write
// and manage its memory: a filter of system calls (seccomp) fails every
// other call with EPERM, so that a fault in toklist, whatever the input
// makes of it, can start no program, open no file and reach no network.
// Allowed: read and write; poll, to wait for a non-blocking standard
// output; mmap, munmap, mremap, brk and madvise for malloc and the
// huge-page advice; close; exit and exit_group; rt_sigreturn and
// restart_syscall, which the kernel itself has a stopped or signalled
// process make. Where the kernel has no seccomp, the run goes on without
// it; builds with sanitizers go without it, since their runtimes need more.
void sandbox() {
#if defined(__linux__) && !defined(TOKLIST_NO_SANDBOX)
#if defined(__x86_64__) && !defined(__ILP32__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    constexpr std::uint32_t arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint32_t arch = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr std::uint32_t arch = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint32_t arch = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
    constexpr std::uint32_t arch = AUDIT_ARCH_S390X;
#else
    constexpr std::uint32_t arch = 0; // a machine whose calls are not listed here: no filter
#endif
    constexpr long allowed[] = {
        SYS_read, SYS_write, SYS_ppoll, SYS_munmap, SYS_mremap, SYS_brk, SYS_madvise, SYS_close,
        SYS_exit_group, SYS_exit, SYS_rt_sigreturn, SYS_restart_syscall,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_ppoll_time64
        SYS_ppoll_time64,
#endif
#ifdef SYS_mmap
        SYS_mmap,
#endif
#ifdef SYS_mmap2
        SYS_mmap2,
#endif
#ifdef SYS_sigreturn
        SYS_sigreturn,
#endif
    };
    constexpr std::size_t n = std::size(allowed);
    constexpr std::uint32_t deny = SECCOMP_RET_ERRNO | EPERM;
    // The architecture first: the same number means another call elsewhere.
    std::array<sock_filter, 4 + n + 2> code = {{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, deny),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    }};
    for (std::size_t i = 0; i < n; ++i) // a match jumps over the rest of the list and the denial
        code[4 + i] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(allowed[i]),
                               static_cast<unsigned char>(n - i), 0);
    code[4 + n] = BPF_STMT(BPF_RET | BPF_K, deny);
    code[4 + n + 1] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    if (arch == 0)
        return;
    const sock_fprog prog = {static_cast<unsigned short>(code.size()), code.data()};
    // Without no_new_privs an unprivileged process may not install a filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
#endif
}

// The road of the data, from the first read to the last line listed. The
// newer instructions of x86-64-v3 (shifts that leave the flags alone,
// three-operand logic, VEX encodings) take 7% off its instructions on
// prose and on long lines.
// Flattened, as the body of main was: else the splitting loop is left a
// function of its own, outside the newer build, at 13% more instructions.
#ifdef TOKLIST_CLONES
[[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#else
[[gnu::flatten]]
#endif
void run(int fd, const struct stat &st) {
    Reader reader(fd);
    Splitter split;
    TokenTable table(hash_key());
    Echo echo(table);
    sandbox();

    while (reader.refill(split.settle())) {
        table.progress(static_cast<std::uint64_t>(st.st_size), reader.total());
        echo.expect(reader.size());
        split.scan(reader.data(), reader.size(), echo);
        echo.drain();
    }
    echo.expect(reader.size());
    split.finish(reader.data(), echo);
    echo.drain();

    table.each_sorted(
        [](std::uint64_t word, std::size_t len) {
            out.put_word(word, len);
            out.put_newline();
        },
        [](std::string_view tok) {
            out.put(tok);
            out.put_newline();
        });
    out.flush();
    if (reader.error() != 0)
        fail(input_name, std::strerror(reader.error()));
}

} // namespace

int main() {
    struct stat st;
    Fd in(open_input(st));
    if (in.get() < 0)
        return 0;
    if (feeds_input(in.get(), st))
        fail(input_name, "input file is output file");
    out.start();
    run(in.get(), st);
    return 0;
}
