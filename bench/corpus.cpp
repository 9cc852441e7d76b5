// Writes one deterministic benchmark corpus: corpus KIND MEGABYTES FILE.
//   prose     words drawn Zipf-like from a vocabulary of 50,000, 4 to 18 a
//             line, one line in twenty ending CR LF
//   hicard    mostly unique hexadecimal tokens (about 12 million distinct
//             ones in 100 MB)
//   long      5 KB lines of words and runs of spaces
//   binary    random bytes
//   onebig    the letter a, no space, no newline
// The same arguments always give the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class Words {
  public:
    explicit Words(std::mt19937_64 &rng) : rng_(rng) {
        constexpr int vocabulary = 50000;
        for (int i = 0; i < vocabulary; ++i) {
            std::string w;
            std::size_t len = 2 + rng_() % 5 + rng_() % 6; // 2 to 12, most near 6
            for (std::size_t j = 0; j < len; ++j)
                w.push_back(static_cast<char>('a' + rng_() % 26));
            words_.push_back(w);
        }
        // Zipf with exponent 1: the word of rank r has weight 1/r.
        double sum = 0;
        for (int r = 1; r <= vocabulary; ++r)
            cumulative_.push_back(sum += 1.0 / r);
    }

    const std::string &draw() {
        double u = static_cast<double>(rng_() >> 11) * 0x1p-53 * cumulative_.back();
        auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
        std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), words_.size() - 1);
        return words_[i];
    }

  private:
    std::mt19937_64 &rng_;
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: corpus prose|hicard|long|binary|onebig MEGABYTES FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t size = static_cast<std::size_t>(std::atof(argv[2]) * 1024 * 1024);
    FILE *f = std::fopen(argv[3], "wb");
    if (f == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::mt19937_64 rng(20261220);
    std::string out;
    out.reserve(1 << 20);
    std::size_t written = 0;
    auto spill = [&](bool last) {
        if (out.size() >= (1 << 20) || last) {
            std::size_t n = std::min(out.size(), size - written);
            std::fwrite(out.data(), 1, n, f);
            written += n;
            out.clear();
        }
        return written + out.size() < size;
    };

    if (kind == "prose") {
        Words words(rng);
        do {
            std::size_t n = 4 + rng() % 15;
            for (std::size_t i = 0; i < n; ++i) {
                if (i)
                    out.push_back(' ');
                out += words.draw();
            }
            out += rng() % 20 == 0 ? "\r\n" : "\n";
        } while (spill(false));
    } else if (kind == "hicard") {
        static constexpr char hex[] = "0123456789abcdef";
        do {
            std::size_t n = 8 + rng() % 9;
            for (std::size_t i = 0; i < n; ++i) {
                if (i)
                    out.push_back(' ');
                std::uint64_t r = rng();
                // One token in thirty from a small pool, the rest all but unique.
                std::size_t len = r % 30 == 0 ? 4 : 6 + (r >> 8) % 3;
                if (r % 30 == 0)
                    r = (r >> 16) % 512;
                else
                    r >>= 16;
                for (std::size_t j = 0; j < len; ++j, r >>= 4)
                    out.push_back(hex[r & 15]);
            }
            out.push_back('\n');
        } while (spill(false));
    } else if (kind == "long") {
        Words words(rng);
        do {
            std::size_t start = out.size();
            while (out.size() - start < 5000) {
                out += words.draw();
                out.append(1 + rng() % (rng() % 4 == 0 ? 12 : 2), ' ');
            }
            out.push_back('\n');
        } while (spill(false));
    } else if (kind == "binary") {
        do {
            for (int i = 0; i < 4096; ++i) {
                std::uint64_t r = rng();
                out.append(reinterpret_cast<const char *>(&r), 8);
            }
        } while (spill(false));
    } else if (kind == "onebig") {
        do
            out.append(1 << 16, 'a');
        while (spill(false));
    } else {
        std::fprintf(stderr, "corpus: unknown kind %s\n", kind.c_str());
        return 2;
    }
    spill(true);
    if (std::fclose(f) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
