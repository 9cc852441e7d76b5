// The platform's system-call filter: on Linux a seccomp filter, on
// OpenBSD pledge(2); other systems, and builds with TOKLIST_NO_SANDBOX
// (sanitizers, valgrind) or TOKLIST_GENERIC_POSIX, have none.

#include "config.h"
#include "platform.h"

#if defined(TOKLIST_SECCOMP)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#elif defined(TOKLIST_PLEDGE)
#include <unistd.h>
#endif

namespace toklist::platform {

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
#if defined(TOKLIST_PLEDGE)
    pledge("stdio", nullptr); // read, write, memory, exit: what the run needs
#elif defined(TOKLIST_SECCOMP)
#ifdef TOKLIST_AUDIT_ARCH
    constexpr std::uint32_t arch = TOKLIST_AUDIT_ARCH;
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

} // namespace toklist::platform
