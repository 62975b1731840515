// Small text helpers for UTF-8 strings: trimming white space (ASCII or
// Unicode) and decoding one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// `text` without the ASCII white space (space, tab, CR, LF, VT, FF) at
// either end.
std::string TrimSpace(std::string_view text);

// The pieces of `text` between each `separator`, empty ones included: n
// separators give n + 1 pieces ("" gives one empty piece).
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

// Decodes one UTF-8 character at `s[i]` and sets `len` to its length; an
// invalid byte decodes as U+FFFD of length 1.
char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len);

// White space as Unicode defines it.
bool IsUnicodeSpace(char32_t r);

// `s` without the Unicode white space at either end.
std::string TrimUnicodeSpace(std::string_view s);

}  // namespace kestrune
