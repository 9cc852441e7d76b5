// Fault injection for the tests, preloaded into toklist (LD_PRELOAD):
//   TOKLIST_FAULT_READ_EIO_AFTER=N   reads of test.txt deliver N bytes in
//                                    all, then fail with EIO
//   TOKLIST_FAULT_WRITE_AFTER=K      writes to standard output take K
//                                    bytes in all, then ...
//   TOKLIST_FAULT_WRITE=zero|eio     ... return 0, or fail with EIO
//   TOKLIST_FAULT_NOMEM_AFTER=N      the first reads of test.txt deliver N
//                                    bytes; once toklist asks for more
//                                    (it has then handled every token
//                                    that ends in them), every allocation
//                                    fails
// Everything is looked up when the library is loaded, before toklist can
// have given up the calls that takes.

// This library defines read and write itself: no fortified wrappers of
// them from the C library's headers, which some compilers would take for
// a second definition.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);
using open_fn = int (*)(const char *, int, ...);

read_fn real_read;
write_fn real_write;
open_fn real_open, real_open64;

long long read_left = -1, write_left = -1, nomem_after = -1; // -1: no fault
bool write_zero = false;
bool nomem = false;
int input_fd = -1;

long long setting(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? std::atoll(v) : -1;
}

[[gnu::constructor]] void setup() {
    real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    real_write = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
    real_open64 = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open64"));
    read_left = setting("TOKLIST_FAULT_READ_EIO_AFTER");
    write_left = setting("TOKLIST_FAULT_WRITE_AFTER");
    nomem_after = setting("TOKLIST_FAULT_NOMEM_AFTER");
    const char *mode = std::getenv("TOKLIST_FAULT_WRITE");
    write_zero = mode && std::strcmp(mode, "zero") == 0;
}

bool is_input(const char *path) {
    const std::size_t n = std::strlen(path);
    return n >= 8 && std::strcmp(path + n - 8, "test.txt") == 0;
}

int opened(open_fn real, const char *path, int flags, va_list ap) {
    const mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    const int fd = real(path, flags, mode);
    if (fd >= 0 && is_input(path))
        input_fd = fd;
    return fd;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opened(real_open, path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opened(real_open64 ? real_open64 : real_open, path, flags, ap);
    va_end(ap);
    return fd;
}

ssize_t read(int fd, void *buf, size_t n) {
    if (fd == input_fd && nomem_after >= 0) {
        if (nomem_after == 0)
            nomem = true;
        else
            n = n < static_cast<size_t>(nomem_after) ? n : static_cast<size_t>(nomem_after);
        const ssize_t got = real_read(fd, buf, n);
        if (got > 0 && !nomem)
            nomem_after -= got;
        return got;
    }
    if (fd != input_fd || read_left < 0)
        return real_read(fd, buf, n);
    if (read_left == 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real_read(fd, buf, n < static_cast<size_t>(read_left) ? n : static_cast<size_t>(read_left));
    if (got > 0)
        read_left -= got;
    return got;
}

ssize_t write(int fd, const void *buf, size_t n) {
    if (fd != STDOUT_FILENO || write_left < 0)
        return real_write(fd, buf, n);
    if (write_left == 0) {
        if (write_zero)
            return 0;
        errno = EIO;
        return -1;
    }
    const ssize_t put = real_write(fd, buf, n < static_cast<size_t>(write_left) ? n : static_cast<size_t>(write_left));
    if (put > 0)
        write_left -= put;
    return put;
}

#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer owns allocation there
// Allocation, failing on cue; glibc's own entry points serve it otherwise,
// which needs no lookup (dlsym may itself allocate).
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) { return nomem ? (errno = ENOMEM, nullptr) : __libc_malloc(n); }
void *calloc(size_t n, size_t size) { return nomem ? (errno = ENOMEM, nullptr) : __libc_calloc(n, size); }
void *realloc(void *p, size_t n) { return nomem ? (errno = ENOMEM, nullptr) : __libc_realloc(p, n); }
void *aligned_alloc(size_t align, size_t n) { return nomem ? (errno = ENOMEM, nullptr) : __libc_memalign(align, n); }
void *memalign(size_t align, size_t n) { return nomem ? (errno = ENOMEM, nullptr) : __libc_memalign(align, n); }
int posix_memalign(void **p, size_t align, size_t n) {
    if (nomem)
        return ENOMEM;
    *p = __libc_memalign(align, n);
    return *p ? 0 : ENOMEM;
}
#endif

} // extern "C"
