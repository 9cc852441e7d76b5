// The fuzz target (libFuzzer): arbitrary bytes as test.txt, through the
// whole road of the program in-process (the reader, the splitter, the
// delay ring, the table and its sorts, the output), and the echo and the
// listing compared with the plain model. The platform under it is a fake
// one, below, that reads from memory in blocks of a size the input
// chooses, down to one byte, and collects what is written.
//
// Input: one control byte, then the bytes of test.txt. The control byte's
// low three bits choose the read block (see read_sizes), its bit 3 makes
// standard output a terminal, which writes at every newline.

#include "model.h"
#include "platform.h"
#include "run.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// What the fake platform reads and has written.
struct Fake {
    std::string_view input;
    std::size_t at = 0, block = 1;
    bool terminal = false;
    std::string written;
    std::uint64_t key_draws = 0;
} fake;

} // namespace

namespace toklist::platform {

bool open_input(const char *, Input &) { return false; }
void close_input(Input &) {}
bool output_feeds_input(const Input &) { return false; }

std::ptrdiff_t read_input(const Input &, char *buf, std::size_t n, int &) {
    const std::size_t got = std::min({n, fake.block, fake.input.size() - fake.at});
    std::memcpy(buf, fake.input.data() + fake.at, got);
    fake.at += got;
    return static_cast<std::ptrdiff_t>(got);
}

int write_output(const char *p, std::size_t n) {
    fake.written.append(p, n);
    return 0;
}

bool output_is_terminal() { return fake.terminal; }
const char *error_text(int) { return "fake error"; }

// A different key each run, the same sequence every time the fuzzer starts.
bool random_bytes(void *p, std::size_t n) {
    auto *b = static_cast<unsigned char *>(p);
    std::uint64_t x = ++fake.key_draws * 0x9e3779b97f4a7c15;
    for (std::size_t i = 0; i < n; ++i, x = x * 6364136223846793005 + 1442695040888963407)
        b[i] = static_cast<unsigned char>(x >> 56);
    return true;
}

bool startup_random(std::uint64_t (&)[2]) { return false; }
void advise_huge_pages(void *, std::size_t) {}
void populate(void *, std::size_t) {}
void sandbox() {}

} // namespace toklist::platform

namespace {

// The plain model: what a 1000-byte fgets buffer, a std::set and printf
// make of the same bytes.
std::string model(std::string_view in) { return toklist_model::output(in); }

constexpr std::size_t read_sizes[8] = {1, 2, 3, 7, 64, 999, 4096, 1 << 20};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    fake.input = input, fake.at = 0, fake.block = read_sizes[control & 7];
    fake.terminal = (control & 8) != 0;
    fake.written.clear();

    toklist::platform::Input in;
    in.size = input.size();
    toklist::run(in);

    if (fake.written != model(input)) {
        std::fprintf(stderr, "toklist's output differs from the plain model's (%zu bytes of input, reads of %zu)\n",
                     input.size(), read_sizes[control & 7]);
        std::abort();
    }
    return 0;
}
