// The platform on Linux and other POSIX systems: files, standard output,
// random bytes and memory advice. On Linux it adds getrandom(2),
// getauxval(3) and madvise(2) for huge pages; elsewhere, and on Linux
// built with TOKLIST_GENERIC_POSIX, it makes POSIX calls alone, with
// getentropy(3) for the key. The system-call filter is in
// platform_sandbox.cpp.

// Files past 2 GiB on 32-bit systems too.
#define _FILE_OFFSET_BITS 64

#include "config.h"
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(TOKLIST_LINUX)
#include <sys/auxv.h>
#include <sys/random.h>
#elif defined(TOKLIST_APPLE)
#include <sys/random.h> // getentropy
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace toklist::platform {

bool open_input(const char *name, Input &in) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    in.handle = fd;
    in.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    in.dev = static_cast<std::uint64_t>(st.st_dev);
    in.ino = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

void close_input(Input &in) {
    if (in.handle >= 0)
        close(in.handle);
    in.handle = -1;
}

// Standard output that is test.txt itself while test.txt has bytes to
// read, wherever it is written: the echo would be read back as input, and an
// echo that holds no space and no zero byte reproduces itself, so the file
// would grow until the disk is full. Written at or past its end is no
// safer than before it: what is echoed there is still ahead of the reader.
// cat(1) refuses the same. Empty, as after the shell emptied it for `>`,
// there is nothing to read back, however it is written: the first read
// meets the end before the first write (`>>` to an empty test.txt is as
// safe as `>`, and allowed alike on every system). With standard output closed,
// test.txt itself may be descriptor 1, open for reading only: writing
// there fails, as to any closed output.
bool output_feeds_input(const Input &in) {
    struct stat o;
    if (in.handle == STDOUT_FILENO || fstat(STDOUT_FILENO, &o) != 0 || !S_ISREG(o.st_mode) ||
        static_cast<std::uint64_t>(o.st_dev) != in.dev || static_cast<std::uint64_t>(o.st_ino) != in.ino)
        return false;
    return in.size > 0;
}

std::ptrdiff_t read_input(const Input &in, char *buf, std::size_t n, int &error) {
    for (;;) {
        const ssize_t got = read(in.handle, buf, n);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int write_output(const char *p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ENOSPC; // trying again would loop for ever
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
                return errno;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

const char *error_text(int error) { return std::strerror(error); }

bool random_bytes(void *p, std::size_t n) {
#ifdef TOKLIST_LINUX
    return getrandom(p, n, GRND_NONBLOCK) == static_cast<ssize_t>(n);
#else
    // getentropy gives at most 256 bytes a call, and blocks only until
    // the system's pool is first ready, early in boot.
    return n <= 256 && getentropy(p, n) == 0;
#endif
}

bool startup_random(std::uint64_t (&w)[2]) {
#if defined(TOKLIST_LINUX) && defined(AT_RANDOM)
    if (const void *r = reinterpret_cast<const void *>(getauxval(AT_RANDOM))) {
        std::memcpy(w, r, sizeof w);
        return true;
    }
#endif
    (void)w;
    return false;
}

void advise_huge_pages(void *p, std::size_t n) {
#if defined(TOKLIST_LINUX) && defined(MADV_HUGEPAGE)
    madvise(p, n, MADV_HUGEPAGE);
#else
    (void)p, (void)n;
#endif
}

void populate(void *p, std::size_t n) {
#if defined(TOKLIST_LINUX) && defined(MADV_POPULATE_WRITE)
    // Every page that holds a byte of the range, each mapped since that
    // byte is: madvise takes a page-aligned start, and the advice changes
    // no byte, of the range or beside it. A system older than the advice
    // refuses it, and the pages come one fault at a time.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = at & ~(page - 1), to = (at + n + page - 1) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p, (void)n;
#endif
}

} // namespace toklist::platform
