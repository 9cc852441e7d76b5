// toklist: echo the space-separated tokens of ./test.txt, then list each
// distinct token once, in unsigned byte order, one per line.
//
// The input is raw bytes. It is cut into chunks the way a 1000-byte line
// buffer would cut it: a chunk ends after a newline or after 999 bytes,
// whichever comes first. Tokens are the runs of non-space bytes inside a
// chunk, up to the chunk's first zero byte; a token never spans two chunks,
// and the newline that ends a line belongs to that line's last token.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr const char *input_name = "test.txt";
constexpr std::size_t chunk_max = 999; // bytes a 1000-byte line buffer holds
constexpr std::size_t read_size = 64 * 1024;
constexpr std::size_t out_size = 64 * 1024;

// Thrown by Output at the first write that fails; carries errno.
struct WriteError {
    int err;
};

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

// Reading chunks: hands out the input one chunk at a time, as a line
// buffer of chunk_max + 1 bytes would see it, over plain read(2) calls.
class ChunkReader {
  public:
    explicit ChunkReader(int fd) : fd_(fd), buf_(std::make_unique<char[]>(read_size)) {}

    // Stores the next chunk in `chunk`; false at the end of the input or
    // on a read error (see error()).
    bool next(std::string &chunk) {
        chunk.clear();
        while (chunk.size() < chunk_max) {
            if (pos_ == end_ && !fill())
                break;
            char c = buf_[pos_++];
            chunk.push_back(c);
            if (c == '\n')
                break;
        }
        return !chunk.empty();
    }

    // errno of the read that failed, or 0.
    int error() const { return err_; }

  private:
    bool fill() {
        if (err_ != 0 || eof_)
            return false;
        for (;;) {
            ssize_t n = read(fd_, buf_.get(), read_size);
            if (n > 0) {
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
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

    int fd_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    int err_ = 0;
};

// Splitting tokens: calls emit for each token of one chunk, in order.
template <typename Emit> void split_chunk(std::string_view chunk, Emit emit) {
    chunk = chunk.substr(0, chunk.find('\0'));
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (chunk[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = chunk.find(' ', i);
        if (j == std::string_view::npos)
            j = chunk.size();
        emit(chunk.substr(i, j - i));
        i = j;
    }
}

// The token table: each distinct token once, in unsigned byte order
// (std::string compares through char_traits<char>, which compares bytes
// as unsigned char).
class TokenTable {
  public:
    void insert(std::string_view tok) { set_.emplace(tok); }

    template <typename Visit> void each(Visit visit) const {
        for (const std::string &tok : set_)
            visit(std::string_view(tok));
    }

  private:
    std::set<std::string, std::less<>> set_;
};

// Buffered output to standard output; throws WriteError at the first
// write that fails.
class Output {
  public:
    Output() : buf_(std::make_unique<char[]>(out_size)) {}

    void put(std::string_view s) {
        while (!s.empty()) {
            if (len_ == out_size)
                flush();
            std::size_t n = std::min(s.size(), out_size - len_);
            std::memcpy(buf_.get() + len_, s.data(), n);
            len_ += n;
            s.remove_prefix(n);
        }
    }

    void flush() {
        const char *p = buf_.get();
        std::size_t left = len_;
        len_ = 0;
        while (left > 0) {
            ssize_t n = write(STDOUT_FILENO, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw WriteError{errno};
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

  private:
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
};

// Opens the input; -1 when it cannot be opened, which the program treats
// as an empty run. A directory counts as unopenable, as on systems whose
// open(2) refuses to read one.
int open_input() {
    int fd = open(input_name, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

void warn(const char *what, int err) {
    std::fprintf(stderr, "toklist: %s%s%s\n", what, err ? ": " : "", err ? std::strerror(err) : "");
}

} // namespace

int main() {
    Fd in(open_input());
    if (in.get() < 0)
        return 0;

    Output out;
    try {
        ChunkReader reader(in.get());
        TokenTable table;
        std::string chunk;
        chunk.reserve(chunk_max);
        while (reader.next(chunk))
            split_chunk(chunk, [&](std::string_view tok) {
                table.insert(tok);
                out.put(tok);
            });
        table.each([&](std::string_view tok) {
            out.put(tok);
            out.put("\n");
        });
        out.flush();
        if (reader.error() != 0) {
            warn(input_name, reader.error());
            return 1;
        }
        return 0;
    } catch (const WriteError &e) {
        warn("write error", e.err);
    } catch (const std::bad_alloc &) {
        try {
            out.flush();
            warn("out of memory", 0);
        } catch (const WriteError &e) {
            warn("write error", e.err);
        }
    }
    return 1;
}
