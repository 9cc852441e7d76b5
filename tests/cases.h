// The shapes of input that matter, with the exact output each must give:
// the tests' case table, also the seeds of the fuzz target.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace toklist_test {

using namespace std::string_literals;

// Parentheses, not braces: a braced list would choose the initializer-list constructor and take n
// as a character.
inline std::string rep(std::size_t n, char c) { return std::string(n, c); }

struct Case {
    // Becomes part of a seed's file name, so it must be unique, or a later seed overwrites an
    // earlier one, and hold no slash.
    const char *name;
    // An input with a zero byte needs the s suffix on its literal; a plain literal would end at
    // that byte.
    std::string input;
    // The echo without spaces, then each distinct token in unsigned byte order with a newline
    // added. A token keeps its own newline: "b a a\n" echoes "baa\n" and lists "a", "a\n" and "b".
    std::string output;
};

inline std::vector<Case> cases() {
    // These straddle the 999-byte chunk limit: 998 bytes and their newline fill one chunk, while
    // after 999 the newline starts the next chunk and is listed as a token of its own, ahead of
    // the letters.
    const std::string a998 = rep(998, 'a'), a999 = rep(999, 'a');
    return {
        {"empty_file", "", ""},
        {"repeated_words", "b a a\n", "baa\n" "a\n" "a\n\n" "b\n"},
        {"a_word_many_times", "w w w w\nw", "wwww\nw" "w\n" "w\n\n"},
        {"runs_of_spaces_no_final_newline", "cat   dog", "catdog" "cat\n" "dog\n"},
        {"leading_and_trailing_spaces", "  x  y  \n", "xy\n" "\n\n" "x\n" "y\n"},
        {"crlf_line", "x\r\nx y\n", "x\r\nxy\n" "x\n" "x\r\n\n" "y\n\n"},
        {"only_spaces", "   ", ""},
        {"spaces_then_newline", "  \n", "\n" "\n\n"},
        {"empty_lines", "\n\n\n", "\n\n\n" "\n\n"},
        {"tab_is_not_a_separator", "a\tb c", "a\tbc" "a\tb\n" "c\n"},
        {"zero_byte_ends_its_chunk", "ab\0cd\nef\n"s, "abef\n" "ab\n" "ef\n\n"},
        {"chunk_starting_with_zero_byte", "\0abc\nd"s, "d" "d\n"},
        {"zero_byte_skip_ends_at_999_bytes", "a\0"s + rep(996, 'b') + "cc\n", "ac\n" "a\n" "c\n\n"},
        {"high_bytes_order_last", "\xc3\xa9 z \x7f \x80", "\xc3\xa9z\x7f\x80" "z\n" "\x7f\n" "\x80\n" "\xc3\xa9\n"},
        {"prefix_orders_first", "ab a abc", "abaabc" "a\n" "ab\n" "abc\n"},
        {"line_of_998", a998 + "\n", a998 + "\n" + a998 + "\n\n"},
        {"line_of_999", a999 + "\n", a999 + "\n" + "\n\n" + a999 + "\n"},
        {"line_of_1000", a999 + "a\n", a999 + "a\n" + "a\n\n" + a999 + "\n"},
        {"line_of_1500", a999 + rep(501, 'a') + "\n",
         a999 + rep(501, 'a') + "\n" + rep(501, 'a') + "\n\n" + a999 + "\n"},
        {"token_cut_at_999_after_spaces", "x "s + rep(997, 'b') + "c d\n",
         "x"s + rep(997, 'b') + "cd\n" + "b" + rep(996, 'b') + "\n" + "c\n" + "d\n\n" + "x\n"},
        {"second_chunk_of_a_line_counts_from_its_start", rep(999, 'a') + rep(998, 'b') + "cd\n",
         rep(999, 'a') + rep(998, 'b') + "cd\n" + rep(999, 'a') + "\n" + rep(998, 'b') + "c\n" + "d\n\n"},
    };
}

} // namespace toklist_test
