// Writes the fuzz target's seed corpus: each input of the tests' case
// table, as test.txt read in several block sizes and once to a terminal.
// Usage: toklist-fuzz-seeds DIR (which must exist).

#include "cases.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: toklist-fuzz-seeds DIR\n");
        return 2;
    }
    // The control byte: read block 1, 7, 999 bytes and whole, and a terminal.
    const unsigned char controls[] = {0, 3, 5, 7, 8 | 4};
    for (const toklist_test::Case &c : toklist_test::cases())
        for (unsigned char control : controls) {
            const std::string path = std::string(argv[1]) + "/" + c.name + "-" + std::to_string(control);
            std::FILE *f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fputc(control, f) == EOF ||
                std::fwrite(c.input.data(), 1, c.input.size(), f) != c.input.size() || std::fclose(f) != 0) {
                std::perror(path.c_str());
                return 1;
            }
        }
    return 0;
}
