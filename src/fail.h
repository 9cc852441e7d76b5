// Failures that end the run where they happen, as err(3) does: the
// message, status 1. Nothing is thrown, since a run near its memory limit
// may have no room left for the exception itself. Standard library only.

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

// What runs first when memory runs out, while one is set: the run sets
// it, so that the echo of every token handled so far is written out
// before the report. The parts that allocate know nothing of the output.
class OnOutOfMemory {
  public:
    using Action = void (*)(void *context);
    OnOutOfMemory(Action action, void *context) : saved_(current) { current = {action, context}; }
    OnOutOfMemory(const OnOutOfMemory &) = delete;
    OnOutOfMemory &operator=(const OnOutOfMemory &) = delete;
    ~OnOutOfMemory() { current = saved_; }

    static void run() {
        if (current.action != nullptr)
            current.action(current.context);
    }

  private:
    struct Set {
        Action action;
        void *context;
    };
    static inline Set current = {nullptr, nullptr};
    Set saved_;
};

[[noreturn]] inline void out_of_memory() {
    OnOutOfMemory::run();
    fail("out of memory");
}

} // namespace
} // namespace toklist
