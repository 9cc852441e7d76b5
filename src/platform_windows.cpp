// The platform on Windows: the C runtime's low-level I/O for the input and
// standard output, the system's random source for the key. test.txt is
// read in binary mode; standard output stays in the runtime's text mode,
// as that of any plain C++ program there, so each newline goes out as
// CR LF. There are no huge pages to advise and no system-call filter.

#include "platform.h"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace toklist::platform {

namespace {

constexpr int stdout_fd = 1;

// The volume and the file index that name a file on Windows, or false.
bool file_identity(int fd, std::uint64_t &volume, std::uint64_t &index) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return false;
    volume = info.dwVolumeSerialNumber;
    index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

} // namespace

bool open_input(const char *name, Input &in) {
    // A directory cannot be opened for reading here: _open fails.
    const int fd = _open(name, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return false;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(fd);
        return false;
    }
    in.handle = fd;
    in.size = (st.st_mode & _S_IFMT) == _S_IFREG ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (!file_identity(fd, in.dev, in.ino))
        in.dev = in.ino = 0;
    return true;
}

void close_input(Input &in) {
    if (in.handle >= 0)
        _close(in.handle);
    in.handle = -1;
}

// As on POSIX systems: standard output that is test.txt itself (the same
// volume and file index) while test.txt has bytes to read would read the
// echo back for ever. An empty test.txt appended to gives no echo.
bool output_feeds_input(const Input &in) {
    std::uint64_t volume, index;
    if (in.dev == 0 && in.ino == 0)
        return false;
    return file_identity(stdout_fd, volume, index) && volume == in.dev && index == in.ino && in.size > 0;
}

std::ptrdiff_t read_input(const Input &in, char *buf, std::size_t n, int &error) {
    // _read takes an unsigned int count.
    const unsigned want = n > (1u << 30) ? 1u << 30 : static_cast<unsigned>(n);
    for (;;) {
        const int got = _read(in.handle, buf, want);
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
        const unsigned want = left > (1u << 30) ? 1u << 30 : static_cast<unsigned>(left);
        const int n = _write(stdout_fd, p, want);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ENOSPC; // trying again would loop for ever
        } else if (errno != EINTR) {
            // A reader that has gone: there is no SIGPIPE here, and the
            // runtime does not always map the system's error to EPIPE.
            const DWORD why = GetLastError();
            return why == ERROR_BROKEN_PIPE || why == ERROR_NO_DATA || why == ERROR_PIPE_NOT_CONNECTED ? EPIPE : errno;
        }
    }
    return 0;
}

bool output_is_terminal() { return _isatty(stdout_fd) != 0; }

const char *error_text(int error) { return std::strerror(error); }

bool random_bytes(void *p, std::size_t n) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(p), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

bool startup_random(std::uint64_t (&)[2]) { return false; }

void advise_huge_pages(void *, std::size_t) {}

void populate(void *, std::size_t) {}

} // namespace toklist::platform
