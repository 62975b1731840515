// UTF-8 inside, UTF-16 only at the Win32 edge: the conversions live here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune {

// Invalid input is replaced by U+FFFD rather than failing: these serve paths
// and texts for display, and callers that must reject bad input check first.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Paths as UTF-8 text (Windows separators kept) and back.
std::string PathText(const std::filesystem::path& p);
std::filesystem::path PathFromText(std::string_view utf8);

// Whether `data` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no encoded surrogates, nothing above U+10FFFF.
// Texts from outside are checked with it before anything decodes them
// lossily.
bool validUTF8(std::string_view data);

// Number of UTF-16 code units needed for a UTF-8 text.
std::size_t Utf16Length(std::string_view utf8);

}  // namespace kestrune
