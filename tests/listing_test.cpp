// What toklist prints: the case table, exact to the byte, on every build
// of the program; the differential tests against the plain model; inputs
// crafted against the hash and the table; files past 4 GiB.

#include "cases.h"
#include "harness.h"
#include "model.h"

namespace {

using namespace toklist_test;

class Listing : public ::testing::TestWithParam<std::tuple<Program, Case>> {};

TEST_P(Listing, PrintsExactBytes) {
    const auto &[prog, c] = GetParam();
    Result r = run_on(c.input, prog.path);
    EXPECT_EQ(visible(r.out), visible(text_stream(c.output)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Listing, ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(cases())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------
// Differential test against the plain model, on random inputs shaped to
// hit the chunk and token edges.

std::string random_input(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    const std::size_t target = below(4) == 0 ? 2000 + below(20000) : below(5000);
    std::string s;
    std::size_t line_start = 0;
    while (s.size() < target) {
        switch (below(12)) {
        case 0:
        case 1:
        case 2: { // a word from a small alphabet, so that words repeat
            std::size_t n = 1 + below(6);
            for (std::size_t i = 0; i < n; ++i)
                s.push_back(static_cast<char>('a' + below(3)));
            break;
        }
        case 3:
            s.append(1 + below(6), ' ');
            break;
        case 4:
            s += below(3) == 0 ? "\r\n" : "\n";
            line_start = s.size();
            break;
        case 5: { // finish the line with its newline close to the 999th byte
            std::size_t want = line_start + 995 + below(9);
            while (s.size() < want)
                s.push_back(below(5) == 0 ? ' ' : static_cast<char>('p' + below(2)));
            s.push_back('\n');
            line_start = s.size();
            break;
        }
        case 6: // a run of non-space bytes around or past the chunk limit
            s.append(below(2) ? 990 + below(20) : 1000 + below(2500), static_cast<char>('k' + below(2)));
            break;
        case 7:
            s.push_back('\0');
            break;
        case 8:
            s.push_back('\r');
            break;
        case 9: // bytes from 0x80 up
            for (std::size_t n = 1 + below(4); n > 0; --n)
                s.push_back(static_cast<char>(0x80 + below(128)));
            break;
        case 10: // raw bytes of any value
            for (std::size_t n = 1 + below(8); n > 0; --n) {
                s.push_back(static_cast<char>(below(256)));
                if (s.back() == '\n')
                    line_start = s.size();
            }
            break;
        case 11:
            s.append(20 + below(80), ' ');
            break;
        }
    }
    if (!s.empty() && below(2) == 0 && s.back() != '\n')
        s.push_back('\n');
    return s;
}

class Differential : public ::testing::TestWithParam<Program> {};

TEST_P(Differential, MatchesPlainModelOnRandomInputs) {
    const Program &prog = GetParam();
    constexpr std::uint64_t seeds = 300;
    int failures = 0;
    for (std::uint64_t seed = 1; seed <= seeds && failures < 3; ++seed) {
        const std::string input = random_input(seed);
        const auto [want, got] = run_with_model(input, prog.path);
        if (got.out == want.out && got.err.empty() && got.status == 0)
            continue;
        ++failures;
        fs::create_directories(FAILURE_DIR);
        const fs::path kept = fs::path(FAILURE_DIR) / (std::string(prog.name) + "-seed-" + std::to_string(seed) + ".txt");
        write_file(kept, input);
        ADD_FAILURE() << prog.name << ": seed " << seed << " differs (status " << got.status << ", stderr \""
                      << got.err << "\"); input kept as " << kept;
    }
}

// The program's whole run on input against the model's: the same bytes
// out, nothing on standard error, status 0.
void expect_as_model(const std::string &input, const char *prog) {
    const auto [want, got] = run_with_model(input, prog);
    EXPECT_TRUE(got.out == want.out) << "outputs differ";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// Enough distinct tokens to grow the table several times and to take the
// listing's sort through all its levels, in an order far from sorted.
TEST_P(Differential, ManyDistinctTokensMatchPlainModel) {
    std::mt19937_64 rng(99);
    // Prefixes shared by thousands of keys, ending at a word's end, inside
    // the next word and past 300 bytes; some keys are a prefix alone.
    const std::string prefixes[] = {"", "", "prefix--", "prefix--prefix--", "prefix--prefix--p", std::string(300, 'q')};
    std::string input;
    for (int i = 0; i < 600000; ++i) {
        const std::uint64_t r = rng();
        const std::string &prefix = prefixes[(r >> 32) % std::size(prefixes)];
        input += prefix + (r % 11 == 0 && !prefix.empty() ? "" : std::to_string(r % 400000)) + (r % 7 == 0 ? "\n" : " ");
    }
    expect_as_model(input, GetParam().path);
}

// So many distinct short tokens that the table passes half load at its
// large sizes, and the short keys outnumber the table's free slots, in
// which they are sorted: they are split by their leading bytes in place
// first. All begin with the same byte, so that the sort skips that byte
// and splits them by the next, then sorts each part by its other bytes
// through the free slots. Only the parts of an even second byte have
// tokens that end a line, so that some parts are sorted in an odd number
// of passes and end in the free slots, the others in place.
TEST_P(Differential, MillionsOfShortTokensMatchPlainModel) {
    std::mt19937_64 rng(7);
    std::string input;
    input.reserve(24 << 20);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 2600000; ++i) {
        std::uint64_t r = rng();
        input.push_back('z');
        const bool even = r % 2 == 0;
        for (int j = 0; j < 6; ++j, r /= 36)
            input.push_back(digits[r % 36]);
        input.push_back(even && i % 8 == 7 ? '\n' : ' ');
    }
    expect_as_model(input, GetParam().path);
}

// Short keys nearly all new, then repeated, then new again, beside long
// keys that begin with them: the store build keeps the short keys of the
// first part sorted in buckets, takes them back into the table once the
// repeats come, and keeps the later ones there; the listing merges them
// with the long keys either way.
TEST_P(Differential, ShortKeysNewThenRepeatedMatchPlainModel) {
    std::mt19937_64 rng(41);
    std::vector<std::string> seen;
    std::string input;
    auto put = [&](const std::string &tok) { input += tok + (rng() % 9 == 0 ? "\n" : " "); };
    auto fresh = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::string tok = std::to_string(rng() % 100000000);
            tok.resize(1 + rng() % 8, 'x');
            seen.push_back(tok);
            put(tok);
            if (rng() % 16 == 0)
                put(tok + "-and-more-than-eight");
        }
    };
    for (int part = 0; part < 2; ++part) {
        fresh(5000);
        for (int i = 0; i < 20000; ++i)
            put(seen[rng() % seen.size()]);
    }
    expect_as_model(input, GetParam().path);
}

// Keys of `least` to `least + 7` bytes, each beginning with one of
// `heads`, nearly all new, in two parts: the first of keys of the first
// head alone, the second of any head; each part then `repeats` of the
// keys so far. Beside them, keys of `piece` to `piece + 7` bytes that
// begin some of them, and longer keys that go on from some. After
// `first_line`.
struct KeyFamily {
    std::uint64_t seed;
    std::size_t least, piece;
};
std::string keys_new_then_repeated(const KeyFamily &f, const std::vector<std::string> &heads, const char *first_line,
                                   int repeats) {
    std::mt19937_64 rng(f.seed);
    std::vector<std::string> seen;
    std::string input = first_line;
    auto put = [&](const std::string &tok) { input += tok + (rng() % 9 == 0 ? "\n" : " "); };
    auto fresh = [&](int n, std::size_t kinds) {
        for (int i = 0; i < n; ++i) {
            std::string tok = heads[rng() % kinds];
            const std::size_t len = f.least + rng() % 8;
            while (tok.size() < len)
                tok.push_back(static_cast<char>(0x21 + rng() % 0xdf));
            seen.push_back(tok);
            put(tok);
            if (rng() % 16 == 0)
                put(tok.substr(0, f.piece + rng() % 8));
            if (rng() % 16 == 0)
                put(tok + "-and-more");
        }
    };
    for (int part = 0; part < 2; ++part) {
        fresh(8000, part == 0 ? 1 : heads.size());
        for (int i = 0; i < repeats; ++i)
            put(seen[rng() % seen.size()]);
    }
    return input;
}

// Keys of 9 to 16 bytes nearly all new, to the end, or then repeated,
// then new again: the store build keeps them sorted in buckets chosen past
// the eight bytes that those first seen share, and in the second input
// takes them back into the table once the repeats come and keeps the
// later ones there. Of the later ones some lack those bytes, below or
// above them, and a thousand more share two bytes past them, all in one
// bucket, too many for the store's scratch; short keys and long ones
// begin with them. Then the same
// with keys first seen that share no byte, so that the keys of a bucket
// differ in their first eight bytes too; and with one first line whose
// key lacks the shared bytes, which the buckets are still chosen past.
TEST_P(Differential, KeysOfNineToSixteenBytesNewThenRepeatedMatchPlainModel) {
    struct Case {
        const char *shared;
        int repeats;
        const char *first_line;
    };
    for (const auto &[shared, repeats, first_line] : {Case{"AAAAAAAA", 0, ""}, Case{"AAAAAAAA", 20000, ""},
                                                      Case{"", 0, ""}, Case{"", 20000, ""},
                                                      Case{"AAAAAAAA", 0, "ZZZZZZZZZZZZ\n"}}) {
        const std::vector<std::string> heads = {shared, shared, shared, "AAAAAAA0", "AAAAAAAz", "0", "AAAAAAAAmm"};
        const std::string input = keys_new_then_repeated({43, 9, 1}, heads, first_line, repeats);
        SCOPED_TRACE(std::string("shared \"") + shared + "\", repeats " + std::to_string(repeats) + ", first line \"" +
                     first_line + "\"");
        expect_as_model(input, GetParam().path);
    }
}

// Keys of 17 to 24 bytes nearly all new, to the end, or then repeated,
// then new again: the store build keeps them sorted in buckets chosen past
// the bytes that those first seen share (none, or 16), in their store for
// good. Of the later ones some lack those bytes, below or above them;
// keys of 9 to 16 bytes begin some of them and longer keys go on from
// some, and are listed among them. And once with one first line whose
// key lacks the shared bytes.
TEST_P(Differential, KeysOfSeventeenToTwentyFourBytesMatchPlainModel) {
    struct Case {
        const char *shared;
        int repeats;
        const char *first_line;
    };
    for (const auto &[shared, repeats, first_line] :
         {Case{"", 0, ""}, Case{"", 30000, ""}, Case{"AAAAAAAAAAAAAAAA", 30000, ""},
          Case{"AAAAAAAAAAAAAAAA", 0, "ZZZZZZZZZZZZZZZZZZZZ\n"}}) {
        const std::vector<std::string> heads = {shared, shared, shared, "AAAAAAAAAAAAAAA0", "AAAAAAAAAAAAAAAz", "0"};
        const std::string input = keys_new_then_repeated({53, 17, 9}, heads, first_line, repeats);
        SCOPED_TRACE(std::string("shared \"") + shared + "\", repeats " + std::to_string(repeats));
        expect_as_model(input, GetParam().path);
    }
}

// Keys of one to three bytes, of every byte but the space, far more of
// them than the table takes before it keeps them in a bitmap instead (in
// every build), then repeated; beside keys of four bytes and more that
// begin with them, so that the bitmap's keys are merged among those of the
// slots, of the store and the long keys, and those it shares with the
// slots (seen before it opened) are listed once.
TEST_P(Differential, ManyKeysOfUpToThreeBytesMatchPlainModel) {
    std::mt19937_64 rng(47);
    std::vector<std::string> seen;
    std::string input;
    auto put = [&](const std::string &tok) { input += tok + (rng() % 13 == 0 ? "\n" : " "); };
    auto byte = [&] {
        const char c = static_cast<char>(1 + rng() % 255);
        return c == ' ' ? 'A' : c;
    };
    for (int i = 0; i < 400000; ++i) {
        std::string tok;
        for (std::size_t n = 1 + rng() % 3; tok.size() < n;)
            tok.push_back(byte());
        seen.push_back(tok);
        put(tok);
        if (rng() % 8 == 0)
            put(tok + byte());
        if (rng() % 32 == 0)
            put(tok + "-and-more-than-sixteen");
    }
    for (int i = 0; i < 200000; ++i)
        put(seen[rng() % seen.size()]);
    expect_as_model(input, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(programs),
                         by_name);

// The tests' own model of the tokenising rule (model.h), against which
// the splitter's piece test and the fuzz target check, says what the
// plain model program does: the same bytes on the same random inputs.
TEST(Model, AgreesWithPlainModel) {
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        const std::string input = random_input(seed);
        TempDir dir;
        write_file(dir / "test.txt", input);
        const Result plain = run_in(dir.path(), REFERENCE_BIN);
        ASSERT_EQ(plain.status, 0);
        ASSERT_TRUE(plain.out == text_stream(toklist_model::output(input))) << "seed " << seed;
    }
}

// ---------------------------------------------------------------------
// Hostile and large inputs.

// Tokens crafted to collide in the table under the fixed key of the
// toklist-fixedkey build: the output must not change, however slow.
TEST(Input, CollidingTokensAreListedExactly) {
    TempDir dir;
    const std::string flood = (dir / "flood").string();
    const std::string cmd = std::string(CORPUS_BIN) + " flood 0.02 " + flood;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Twice over, so that each token is also looked up in its long cluster.
    const std::string input = read_file(flood) + read_file(flood);
    ASSERT_GT(input.size(), std::size_t{30000});
    write_file(dir / "test.txt", input);
    const Result want = run_in(dir.path(), REFERENCE_BIN);
    for (const char *bin : {TOKLIST_FIXEDKEY_BIN, TOKLIST_BIN}) {
        SCOPED_TRACE(bin);
        Result r = run_in(dir.path(), bin);
        EXPECT_TRUE(r.out == want.out) << "outputs differ";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The first long token of a file, whose hash, under the fixed key, has
// the 16 low bits that the table keeps of it zero, and which itself sits
// at the table's offset 0: seen again and again, it is listed once.
TEST(Input, LongTokenWithALowZeroHashIsListedOnce) {
    TempDir dir;
    const std::string path = (dir / "test.txt").string();
    const std::string cmd = std::string(CORPUS_BIN) + " lowzero 0.001 " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_GT(read_file(path).size(), std::size_t{1000});
    const Result want = run_in(dir.path(), REFERENCE_BIN);
    for (const char *bin : {TOKLIST_FIXEDKEY_BIN, TOKLIST_BIN}) {
        SCOPED_TRACE(bin);
        Result r = run_in(dir.path(), bin);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Tokens that differ in a single bit hash apart under every key, on the
// word size of the programs under test (the 32-bit pass builds the mix
// from 32-bit products): a bit that never reached the hash would let a
// file of such tokens collide whatever the run's key, and make the table
// quadratic.
TEST(Hash, EveryBitOfATokenReachesItsHash) {
    TempDir dir;
    Result r = run_in(dir.path(), HASH_CHECK_BIN);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(text_stream(", 0 failures\n")), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

// A sparse test.txt past 4 GiB, with tokens before, across and after 2^31
// and 2^32: read whole on 32-bit builds too.
TEST(Input, FilesPastFourGibAreReadWhole) {
#ifdef TOKLIST_SANITIZED
    GTEST_SKIP() << "4 GiB through the sanitizers take too long";
#endif
    TempDir dir;
    const fs::path path = dir / "test.txt";
    {
        std::ofstream f(path, std::ios::binary);
        f << "start ";
    }
    std::error_code ec;
    fs::resize_file(path, (std::uintmax_t{1} << 32) + 4096, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    auto put = [&](std::uintmax_t at, const std::string &bytes) {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(f.good());
    };
    // The newlines end the zero bytes' chunks; neither falls on a 999-byte
    // cut (2^31 - 14 and 2^32 - 14 are not multiples of 999 bytes on from
    // the chunk before), and each straddle token crosses its power of two.
    put((std::uintmax_t{1} << 31) - 14, "\nbefore31 straddle31 after31\n");
    put((std::uintmax_t{1} << 32) - 14, "\nbefore32 straddle32 after32\n");
    Result r = run_in(dir.path(), TOKLIST_BIN);
    fs::remove(path);
    EXPECT_EQ(visible(r.out), visible(text_stream("start" "before31straddle31after31\n" "before32straddle32after32\n"
                                      "after31\n\n" "after32\n\n" "before31\n" "before32\n" "start\n"
                                      "straddle31\n" "straddle32\n")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
