// The seam between toklist and the operating system: every call into the
// system goes through the few functions declared here, and only the
// platform files (platform_*.cpp) include the system's headers. The rest
// of the program uses the C++ standard library alone.
//
// platform_posix.cpp serves Linux and, built with TOKLIST_GENERIC_POSIX,
// any POSIX system (macOS, the BSDs) with POSIX calls alone;
// platform_windows.cpp serves Windows; platform_sandbox.cpp holds the
// system-call filter, where a system has one.
//
// Errors come back as the system's error numbers (errno values), which
// error_text() turns into the system's own reason.

#pragma once

#include <cstddef>
#include <cstdint>

namespace toklist::platform {

// An input file opened for reading raw bytes.
struct Input {
    int handle = -1;
    std::uint64_t size = 0; // its size where the system knows one (a regular file), else 0
    std::uint64_t dev = 0, ino = 0;
};

// Opens `name` for reading; false when it cannot be opened, or is a
// directory (which counts as unopenable, as on systems that refuse to
// read one).
bool open_input(const char *name, Input &in);
void close_input(Input &in);

// Whether standard output is that very file at a place where the echo
// would be read back as input.
bool output_feeds_input(const Input &in);

// Reads up to n bytes: the count, 0 at the end of the input, or -1 with
// `error` set. Interrupted reads are retried.
std::ptrdiff_t read_input(const Input &in, char *buf, std::size_t n, int &error);

// Writes all n bytes to standard output, waiting for one handed over
// non-blocking; 0, or the error number of the write that failed (a write
// that takes nothing and reports nothing counts as a full device).
int write_output(const char *p, std::size_t n);

bool output_is_terminal();

// The system's reason for an error number.
const char *error_text(int error);

// Fills n bytes from the system's random source without waiting for it:
// false if it has none or it is not ready yet (early in boot).
bool random_bytes(void *p, std::size_t n);

// The 16 random bytes the system hands every new program, where it does;
// false where it does not.
bool startup_random(std::uint64_t (&w)[2]);

// Advice that [p, p + n) be backed by huge pages, where the system has
// them; nothing else changes.
void advise_huge_pages(void *p, std::size_t n);

// Asks that the pages of [p, p + n), memory of the run's own, be given,
// writable, now, in one call, where the system can: for a block about to
// be written from end to end, whose pages would each take a fault of
// their own. No byte changes; where the system cannot, the pages come as
// they are first written.
void populate(void *p, std::size_t n);

// From here on, the run needs only to read, write and manage its memory:
// where the system can, every other call is refused.
void sandbox();

} // namespace toklist::platform
