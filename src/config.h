// Every build switch and every platform detection of toklist, decided
// here once. The core and the platform files test only the names this
// header defines, never a compiler's or a system's own macro. No system
// header is included: the platform files include theirs after this one.
//
// Switches a build may set (CMake sets them for its helper programs):
//
//   TOKLIST_PORTABLE       the splitter's word-at-a-time path, as on a
//                          machine without SSE2, on any machine
//   TOKLIST_BASELINE       the hot path built for any x86-64 alone, not
//                          also for x86-64-v3
//   TOKLIST_GENERIC_POSIX  POSIX calls alone, as on macOS and the BSDs,
//                          also on Linux, so that that path is tested there
//   TOKLIST_NO_SANDBOX     no system-call filter (sanitizers and valgrind
//                          make calls that it refuses)
//   TOKLIST_FIXED_KEY      the fixed hash key, which crafted tokens flood
//   TOKLIST_SMALL_STORE    the tests' sizes (tuning.h), so that inputs of a
//                          few thousand tokens take every form of the table

#pragma once

#include <cstddef>

// ---- The system.

// Linux with its own calls (getrandom, getauxval, madvise); other POSIX
// systems, and Linux built generic, make POSIX calls alone.
#if defined(__linux__) && !defined(TOKLIST_GENERIC_POSIX)
#define TOKLIST_LINUX 1
#endif

#if defined(__APPLE__)
#define TOKLIST_APPLE 1 // getentropy is declared in <sys/random.h>
#endif

// The system-call filter: seccomp on Linux, pledge on OpenBSD, none
// elsewhere.
#if defined(TOKLIST_LINUX) && !defined(TOKLIST_NO_SANDBOX)
#define TOKLIST_SECCOMP 1
#elif defined(__OpenBSD__) && !defined(TOKLIST_NO_SANDBOX)
#define TOKLIST_PLEDGE 1
#endif

// The machine as the seccomp filter names it (a name of <linux/audit.h>,
// which the filter includes): the same system-call number means another
// call on another machine. A machine not named here runs with no filter.
#if defined(TOKLIST_SECCOMP)
#if defined(__x86_64__) && !defined(__ILP32__)
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_ARM
#elif defined(__riscv) && __riscv_xlen == 64
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_RISCV64
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__s390x__)
#define TOKLIST_AUDIT_ARCH AUDIT_ARCH_S390X
#endif
#endif

// ---- The processor and the compiler.

// The splitter's 64-byte masks with SSE2 where the machine has it (every
// x86-64), else eight bytes at a time in a word.
#if defined(__SSE2__) && !defined(TOKLIST_PORTABLE)
#define TOKLIST_SSE2 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TOKLIST_GNU_BUILTINS 1 // __builtin_bswap64, __builtin_prefetch
#endif

// An object that nothing reads but that the linker must keep, even under
// link-time optimisation (the version line, version.cpp).
#if defined(TOKLIST_GNU_BUILTINS)
#define TOKLIST_KEEP gnu::used
#else
#define TOKLIST_KEEP
#endif

#if defined(__SIZEOF_INT128__)
#define TOKLIST_INT128 1 // the hash's 128-bit product in one multiply
#endif

// How the hot functions (the run and the echo's loop) are built. Each is
// flattened: else the splitting loop is left a function of its own,
// outside the newer build below. On x86-64 Linux with GCC each is also
// built twice, for any x86-64 and for one with AVX2 and BMI2
// (x86-64-v3), and the loader takes the one the machine can run: the
// newer instructions (shifts that leave the flags alone, three-operand
// logic, VEX encodings) run the same code in fewer instructions. A
// function so marked and not inlined is built both ways, as one of the
// run's own parts. Other compilers build the same code, a little slower.
#if defined(__x86_64__) && defined(TOKLIST_LINUX) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(TOKLIST_BASELINE)
#define TOKLIST_HOT gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten
#else
#define TOKLIST_HOT gnu::flatten
#endif

namespace toklist::config {

#ifdef TOKLIST_FIXED_KEY
inline constexpr bool fixed_key = true;
#else
inline constexpr bool fixed_key = false;
#endif

// The tests' sizes (TOKLIST_SMALL_STORE): tuning.h's Sizes.
#ifdef TOKLIST_SMALL_STORE
inline constexpr bool small_sizes = true;
#else
inline constexpr bool small_sizes = false;
#endif

} // namespace toklist::config
