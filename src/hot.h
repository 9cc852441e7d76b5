// How the hot path is compiled: the attributes that the run and its
// inner loops share. GCC and clang only; other compilers build the same
// code, a little slower.

#pragma once

// On x86-64 Linux with GCC each hot function is built twice, for any
// x86-64 and for one with AVX2 and BMI2 (x86-64-v3), and the loader takes
// the one the machine can run: the newer instructions (shifts that leave
// the flags alone, three-operand logic, VEX encodings) take 7% off the
// instructions on prose and on long lines. TOKLIST_BASELINE builds the
// first alone. Each is flattened: else the splitting loop is left a
// function of its own, outside the newer build, at 13% more instructions.
// A function so marked and not inlined is built both ways, as one of the
// run's own parts.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && !defined(TOKLIST_GENERIC_POSIX) && \
    !defined(TOKLIST_BASELINE)
#define TOKLIST_HOT gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten
#else
#define TOKLIST_HOT gnu::flatten
#endif
