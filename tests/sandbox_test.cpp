// The system-call filter, in place while test.txt is read, and the
// manual page.

#include "harness.h"

namespace {

using namespace toklist_test;

// ---------------------------------------------------------------------
// The system-call filter: in place from before the first byte is read.

TEST(Sandbox, IsInPlaceWhileReading) {
    TOKLIST_NEEDS(seccomp);
    TOKLIST_NEEDS(named_pipe);
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "the sanitizer build has no filter";
#endif
    if (read_file("/proc/self/status").find("Seccomp:") == std::string::npos)
        GTEST_SKIP() << "this kernel has no seccomp";
    FifoInput fifo;
    Child c = spawn(fifo.dir.path(), TOKLIST_BIN);
    const int w = fifo.writer(); // toklist has opened test.txt and waits for its first byte
    ASSERT_GE(w, 0);
    const std::string status_path = "/proc/" + std::to_string(c.pid) + "/status";
    std::string mode;
    for (int i = 0; i < 500 && mode != "2"; ++i) {
        const std::string st = read_file(status_path);
        const std::size_t at = st.find("Seccomp:");
        if (at != std::string::npos)
            mode = st.substr(st.find_first_not_of(" \t", at + 8), 1);
        if (mode != "2")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mode, "2") << "no filter while test.txt is read";
    ASSERT_EQ(write(w, "b a a\n", 6), 6);
    close(fifo.fd), fifo.fd = -1;
    Result r = finish(c);
    EXPECT_EQ(visible(r.out), visible("baa\n" "a\n" "a\n\n" "b\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------
// The manual page.

TEST(ManPage, ShowsTheVersionAndPassesLint) {
    const std::string page = read_file(MAN_PAGE);
    EXPECT_NE(page.find("\n" TOKLIST_VERSION ".\n"), std::string::npos) << "the page is not of version " TOKLIST_VERSION;
    if (std::system("command -v mandoc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mandoc is not installed";
    TempDir dir;
    // Warnings and errors, not style: the footer names toklist and its
    // version on purpose (else man-db's groff heads the page "BSD"), and
    // whether the pages it refers to are in this machine's index is the
    // machine's affair.
    const std::string cmd =
        "mandoc -Tlint -W warning " + std::string(MAN_PAGE) + " > " + (dir / "lint").string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // What lint says of the page; not that this machine's index of pages
    // is out of date, which it adds when a page refers to others.
    std::istringstream lint(read_file(dir / "lint"));
    std::string said;
    for (std::string line; std::getline(lint, line);)
        if (line.find("mandoc.db") == std::string::npos)
            said += line + "\n";
    EXPECT_EQ(said, "");
}

} // namespace
