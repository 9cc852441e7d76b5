// The tokenising rule, written once for the tests that check toklist's
// pieces and runs in their own process: what a 1000-byte line buffer
// filled by fgets, cut at the first zero byte as strlen cuts it and split
// at spaces, makes of the input. The plain model (reference.cpp), the
// program the whole runs are compared with, reads the file that way
// itself; ModelAgreesWithPlainModel ties the two together.

#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace toklist_model {

// The one byte that separates tokens.
constexpr char separator = ' ';

// The bytes a chunk holds at most: a 1000-byte buffer and its zero.
constexpr std::size_t chunk_bytes = 999;

// Calls f(token) for each token of the input, in order.
template <typename F> void each_token(std::string_view in, F &&f) {
    for (std::size_t at = 0; at < in.size();) {
        // A chunk: up to and with a newline, at most chunk_bytes bytes.
        std::size_t end = at;
        while (end < in.size() && end - at < chunk_bytes && in[end++] != '\n') {
        }
        std::string_view chunk = in.substr(at, end - at);
        at = end;
        chunk = chunk.substr(0, chunk.find('\0'));
        for (std::size_t i = 0; i < chunk.size();) {
            if (chunk[i] == separator) {
                ++i;
                continue;
            }
            const std::size_t j = std::min(chunk.find(separator, i), chunk.size());
            f(chunk.substr(i, j - i));
            i = j;
        }
    }
}

inline std::vector<std::string> tokens(std::string_view in) {
    std::vector<std::string> out;
    each_token(in, [&](std::string_view tok) { out.emplace_back(tok); });
    return out;
}

// The echo: every token, in order, with nothing between them.
inline std::string echo(std::string_view in) {
    std::string out;
    each_token(in, [&](std::string_view tok) { out += tok; });
    return out;
}

// The whole output: the echo, then each distinct token once, in unsigned
// byte order, a line each.
inline std::string output(std::string_view in) {
    std::set<std::string, std::less<>> keys; // std::string compares as unsigned bytes
    std::string out;
    each_token(in, [&](std::string_view tok) {
        keys.emplace(tok);
        out += tok;
    });
    for (const std::string &k : keys)
        out += k + "\n";
    return out;
}

} // namespace toklist_model
