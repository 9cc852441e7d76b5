// Writes one deterministic benchmark corpus: corpus KIND MEGABYTES FILE.
//   prose     words drawn Zipf-like from a vocabulary of 50,000, 4 to 18 a
//             line, one line in twenty ending CR LF
//   hicard    mostly unique hexadecimal tokens (about 12 million distinct
//             ones in 100 MB)
//   long      5 KB lines of words and runs of spaces
//   binary    random bytes
//   onebig    the letter a, no space, no newline
//   flood     8-byte tokens that all fall into one place of toklist's
//             table when its hash key is the fixed one (what anyone
//             could craft if the key never changed), 100 a line
//   floodrandom  as many random 8-byte tokens, laid out alike
//   bitflood  distinct 320-byte tokens of b, each with byte 16 k + 8 made
//             a c for the set bits k of its number: they differ only in
//             bit 0 of the second word of 16-byte blocks, which a mix that
//             drops that bit hashes alike under every key; 100 a line
//   bitcontrol  as many, with byte 16 k flipped instead
//   burst     400,000 distinct tokens in its first 4 MiB, then those
//             tokens over again: many new tokens early, none later
//   prefix    distinct tokens that share a long prefix: AAAAAAAA and three
//             bytes from 0x21 to 0xFF, then a space, no newline
//   text      real text: corpus text MEGABYTES FILE LIST..., each LIST a
//             file of NUL-separated paths (headers, documentation, logs),
//             a group; the next file is taken from the group with the
//             fewest bytes taken, a quarter of a MiB at a time, until
//             every group has been taken once, then all again; files with
//             a zero byte in their first 4 KiB are left out as binary
//   halfrepeat  9-byte tokens of random bytes from 0x21 up, every other
//             one new and the rest each a random one of those before, 16 a
//             line: every repeat is a long key looked up in the arena
//   random16  tokens of 1 to 16 random bytes from 0x21 up, 12 a line
//   distinct3 every token of three bytes from 0x21 up, in a random order,
//             over and over, 20 a line
//   lowzero   one 12-byte token over and over, whose hash under the fixed
//             key has zero for the 16 low bits, those that toklist's table
//             keeps of a long key's hash beside its offset, which is zero
//             for the first long key
// The same arguments always give the same bytes.

#include "hash.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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

// Eight letters for the low 40 bits of v.
void spell(std::uint64_t v, char *out) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz012345";
    for (int i = 0; i < 8; ++i, v >>= 5)
        out[i] = letters[v & 31];
}

// Tokens whose hashes under the fixed key share their top 16 bits: the
// table's slot is the hash's top bits, so at every size they all start
// their probes within one run of slots. Token i is the first hit among
// the spellings of i * 2^23 + j for j = 0, 1, ...: the same tokens for
// any number of threads.
std::vector<std::string> colliding(std::size_t count) {
    auto hash = [](const char *tok) { return toklist::hash_bytes(toklist::fixed_key, tok, 8); };
    char first[24] = {};
    spell(0, first);
    const std::uint64_t target = hash(first) >> 48;
    std::vector<std::string> toks(count);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char buf[24] = {};
            for (std::size_t i = t; i < count; i += threads)
                for (std::uint64_t j = 0;; ++j) {
                    spell((std::uint64_t{i} << 23) | j, buf);
                    if (hash(buf) >> 48 == target) {
                        toks[i].assign(buf, 8);
                        break;
                    }
                }
        });
    for (std::thread &th : pool)
        th.join();
    return toks;
}

// A file's bytes, empty if it cannot be read.
std::string slurp(const std::string &path) {
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

std::vector<std::string> paths(const std::string &list) {
    std::vector<std::string> out;
    const std::string bytes = slurp(list);
    for (std::size_t at = 0, end; at < bytes.size(); at = end + 1) {
        end = bytes.find('\0', at);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > at)
            out.push_back(bytes.substr(at, end - at));
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "text" ? argc < 5 : argc != 4) {
        std::fprintf(stderr, "usage: corpus prose|hicard|long|binary|onebig|flood|floodrandom|bitflood|bitcontrol|burst|prefix|lowzero|halfrepeat|random16|distinct3|countup|oddprefix|evenprefix|flatprefix MEGABYTES FILE\n"
                             "       corpus shape:MIN:MAX:VALUES:NEW:PERLINE MEGABYTES FILE\n"
                             "       corpus text MEGABYTES FILE LIST...\n");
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
    } else if (kind == "burst") {
        std::size_t i = 0;
        do {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%010zx%c", (i % 400000) * 2654435761u % 1000000007u, i % 10 == 9 ? '\n' : ' ');
            ++i;
            out += buf;
        } while (spill(false));
    } else if (kind == "flood" || kind == "floodrandom") {
        const std::size_t count = size / 10; // 9 bytes a token and a few newlines: all within the size
        std::vector<std::string> toks;
        if (kind == "flood") {
            toks = colliding(count);
        } else {
            char buf[8];
            for (std::size_t i = 0; i < count; ++i) {
                spell(rng(), buf);
                toks.emplace_back(buf, 8);
            }
        }
        // Each line ends with a token of its own (a newline after a space),
        // so that every crafted token stands alone.
        for (std::size_t i = 0; i < count; ++i) {
            out += toks[i];
            out += i % 100 == 99 ? " \n" : " ";
            spill(false);
        }
    } else if (kind == "bitflood" || kind == "bitcontrol") {
        constexpr std::size_t blocks = 20, len = 16 * blocks;
        const std::size_t count = std::min(size / (len + 1), std::size_t{1} << blocks);
        const std::size_t at = kind == "bitflood" ? 8 : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::string tok(len, 'b');
            for (std::size_t k = 0; k < blocks; ++k)
                if ((i >> k) & 1)
                    tok[16 * k + at] = 'c';
            out += tok;
            out += i % 100 == 99 ? "\n" : " ";
            spill(false);
        }
    } else if (kind == "text") {
        struct Group {
            std::vector<std::string> files;
            std::size_t next = 0, taken = 0;
            std::string bytes; // of the file being taken
            std::size_t at = 0;
        };
        std::vector<Group> groups;
        for (int i = 4; i < argc; ++i)
            groups.emplace_back().files = paths(argv[i]);
        bool any = false;
        for (;;) {
            Group *g = nullptr;
            for (Group &c : groups)
                if ((c.at < c.bytes.size() || c.next < c.files.size()) && (g == nullptr || c.taken < g->taken))
                    g = &c;
            if (g == nullptr) { // every group taken once: again
                if (!any) {
                    std::fprintf(stderr, "corpus: no text file to read in the lists given\n");
                    return 1;
                }
                for (Group &c : groups)
                    c.next = 0;
                continue;
            }
            if (g->at == g->bytes.size()) {
                g->bytes = slurp(g->files[g->next++]), g->at = 0;
                if (std::memchr(g->bytes.data(), 0, std::min<std::size_t>(g->bytes.size(), 4096)) != nullptr)
                    g->bytes.clear();
                continue;
            }
            // A quarter of a MiB at a time, so that a large file (the
            // documentation unpacked into one) does not crowd out the others.
            const std::size_t n = std::min<std::size_t>(g->bytes.size() - g->at, 256 << 10);
            out.append(g->bytes, g->at, n);
            g->at += n, g->taken += n, any = true;
            if (!spill(false))
                break;
        }
    } else if (kind == "prefix") {
        do {
            out += "AAAAAAAA";
            for (int i = 0; i < 3; ++i)
                out.push_back(static_cast<char>(0x21 + rng() % (0x100 - 0x21)));
            out.push_back(' ');
        } while (spill(false));
    } else if (kind == "halfrepeat") {
        std::vector<std::uint64_t> seen;
        auto token = [&](std::uint64_t r) {
            for (int j = 0; j < 9; ++j, r = r * 6364136223846793005u + 1442695040888963407u)
                out.push_back(static_cast<char>(0x21 + (r >> 56) % (0x100 - 0x21)));
        };
        std::size_t i = 0;
        do {
            if (i % 2 == 0 || seen.empty()) {
                seen.push_back(rng());
                token(seen.back());
            } else {
                token(seen[rng() % seen.size()]);
            }
            out.push_back(++i % 16 == 0 ? '\n' : ' ');
        } while (spill(false));
    } else if (kind == "random16") {
        std::size_t i = 0;
        do {
            for (std::size_t n = 1 + rng() % 16; n-- > 0;)
                out.push_back(static_cast<char>(0x21 + rng() % (0x100 - 0x21)));
            out.push_back(++i % 12 == 0 ? '\n' : ' ');
        } while (spill(false));
    } else if (kind == "distinct3") {
        constexpr std::uint32_t alphabet = 0x100 - 0x21, all = alphabet * alphabet * alphabet;
        // A step prime to the count walks every token once before any again.
        const std::uint32_t step = 7'368'787;
        std::uint32_t at = static_cast<std::uint32_t>(rng() % all);
        std::size_t i = 0;
        do {
            at = static_cast<std::uint32_t>((std::uint64_t{at} + step) % all);
            out.push_back(static_cast<char>(0x21 + at % alphabet));
            out.push_back(static_cast<char>(0x21 + at / alphabet % alphabet));
            out.push_back(static_cast<char>(0x21 + at / alphabet / alphabet));
            out.push_back(++i % 20 == 0 ? '\n' : ' ');
        } while (spill(false));
    } else if (kind.rfind("shape:", 0) == 0) {
        // shape:MIN:MAX:VALUES:NEW:PERLINE: tokens of MIN to MAX bytes (a
        // length drawn uniformly), each byte one of VALUES values from 0x21
        // up; each token new with NEW percent, else a uniformly chosen
        // earlier one; PERLINE tokens a line.
        unsigned lo = 0, hi = 0, values = 0, fresh = 0, per_line = 0;
        if (std::sscanf(kind.c_str(), "shape:%u:%u:%u:%u:%u", &lo, &hi, &values, &fresh, &per_line) != 5 || lo == 0 ||
            hi < lo || values == 0 || values > 0x100 - 0x21 || fresh > 100 || per_line == 0) {
            std::fprintf(stderr, "corpus: shape:MIN:MAX:VALUES:NEW:PERLINE, not %s\n", kind.c_str());
            return 2;
        }
        std::vector<std::uint64_t> seen;
        auto token = [&](std::uint64_t r) {
            const unsigned n = lo + static_cast<unsigned>(r % (hi - lo + 1));
            for (unsigned j = 0; j < n; ++j) {
                r = r * 6364136223846793005u + 1442695040888963407u;
                out.push_back(static_cast<char>(0x21 + (r >> 33) % values));
            }
        };
        std::size_t i = 0;
        do {
            if (seen.empty() || rng() % 100 < fresh) {
                seen.push_back(rng());
                token(seen.back());
            } else {
                token(seen[rng() % seen.size()]);
            }
            out.push_back(++i % per_line == 0 ? '\n' : ' ');
        } while (spill(false));
    } else if (kind == "countup") {
        // Decimal numbers counted up from 0 to one for every 16 bytes of
        // the file, then again: every key first, then only repeats.
        const std::uint64_t top = std::max<std::uint64_t>(1, size / 16);
        for (std::uint64_t n = 0;; n = (n + 1) % top) {
            out += std::to_string(n);
            out.push_back(n % 100 == 99 ? '\n' : ' ');
            if (!spill(false))
                break;
        }
    } else if (kind == "oddprefix" || kind == "evenprefix" || kind == "flatprefix") {
        // Keys of 9 to 16 bytes sharing the prefix AAAAAAAA, 16 a line;
        // oddprefix has one first line whose key does not share it,
        // flatprefix no newline at all (its 999-byte chunks cut tokens,
        // whose second parts lack the prefix).
        if (kind == "oddprefix")
            out += "ZZZZZZZZZZZZ\n";
        std::size_t i = 0;
        do {
            out += "AAAAAAAA";
            for (std::size_t n = 1 + rng() % 8; n-- > 0;)
                out.push_back(static_cast<char>(0x21 + rng() % (0x100 - 0x21)));
            out.push_back(++i % 16 == 0 && kind != "flatprefix" ? '\n' : ' ');
        } while (spill(false));
    } else if (kind == "lowzero") {
        char tok[24] = {};
        for (std::uint64_t j = 0;; ++j) {
            spell(j, tok);
            std::memcpy(tok + 8, "zero", 4);
            if ((toklist::hash_bytes(toklist::fixed_key, tok, 12) & 0xffff) == 0)
                break;
        }
        do
            out += std::string(tok, 12) + " " + std::string(tok, 12) + "\n";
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
