// Failures that end the run where they happen, as err(3) does: the
// message, what was echoed written out first when memory runs out,
// status 1. Nothing is thrown, since a run near its memory limit may have
// no room left for the exception itself. Standard library only.

#pragma once

#include <cstdio>
#include <cstdlib>

namespace toklist {
namespace {

// "toklist: what: why", as err(3) words it.
[[noreturn]] inline void fail(const char *what, const char *why = nullptr) {
    std::fprintf(stderr, "toklist: %s%s%s\n", what, why ? ": " : "", why ? why : "");
    std::exit(1);
}

// Writes out what was echoed, then reports; defined with the output.
[[noreturn]] inline void out_of_memory();

} // namespace
} // namespace toklist
