// Message formatting with the verbs of the program's message texts:
//   %s  text, %v  a value's ordinary text (an error's message),
//   %q  text in double quotes with backslash escapes,
//   %d  decimal, %t  true/false, %#x  hexadecimal with 0x, %.1f  fixed point,
//   %w  an error's message (Errorf then wraps that error), %%  a percent sign.
// <format> is missing from the toolchain, and the message texts are written
// with these verbs, so they are kept as written rather than translated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/base/error.h"

namespace kestrune {

class FormatArg {
 public:
  FormatArg(std::string_view s) : value_(std::string(s)) {}
  FormatArg(const std::string& s) : value_(s) {}
  FormatArg(const char* s) : value_(std::string(s ? s : "")) {}
  FormatArg(const std::filesystem::path& p);
  FormatArg(bool b) : value_(b) {}
  FormatArg(double d) : value_(d) {}
  FormatArg(const Error& e) : value_(&e) {}
  template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
  FormatArg(T v) : value_(static_cast<std::int64_t>(v)) {}

  const auto& value() const { return value_; }

 private:
  std::variant<std::string, std::int64_t, double, bool, const Error*> value_;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// Go-style quoting: double quotes, backslash escapes for quotes, backslashes
// and control characters; printable Unicode stays as it is.
std::string Quote(std::string_view text);

// A byte count for people: "512 Б", "12.3 КБ", "4.5 МБ", "1.25 ГБ" (units of
// 1024; the translation table carries the units' names).
std::string SizeText(std::int64_t bytes);

// Formats an error message; when an argument is an Error and the format uses
// %w, the result wraps that error so that Is() still recognises it.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

// Errorf wrapped for returning from a Status or Result function.
template <class... A>
Unexpected<Error> Failf(std::string_view format, const A&... args) {
  return Unexpected<Error>(ErrorfList(format, {FormatArg(args)...}));
}

}  // namespace kestrune
