// The plain model of toklist that the tests and the benchmark compare
// against: a 1000-byte line buffer filled by fgets, split at spaces, a
// std::set of strings, printf. It has none of toklist's error reporting:
// it always exits 0.

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

int main() {
    char buf[1000];
    FILE *f = std::fopen("test.txt", "rb");
    if (f == nullptr)
        return 0;
    std::set<std::string> table;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        // fgets stops at a newline or after 999 bytes; strlen stops at the
        // first zero byte, so tokens never go past one.
        std::size_t len = std::strlen(buf);
        std::size_t i = 0;
        while (i < len) {
            if (buf[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < len && buf[j] != ' ')
                ++j;
            std::string tok(buf + i, j - i);
            table.insert(tok);
            std::printf("%s", tok.c_str());
            i = j;
        }
    }
    for (const std::string &tok : table)
        std::printf("%s\n", tok.c_str());
    std::fclose(f);
    return 0;
}
