/*
 * Renders the program's printf-like message texts: render walks the format once, takes one
 * argument per verb in order, and turns each argument's variant into text, quoted, hexadecimal or
 * fixed point by verb. FormatList uses it for plain text; ErrorfList also asks it for the first
 * Error passed to %w and wraps that error, so Is() still sees the cause. Quote and SizeText are
 * text helpers that the formatting shares.
 */
#include "core/base/format.h"

#include <cstdio>
#include <vector>

#include "core/base/utf.h"

namespace kestrune {

FormatArg::FormatArg(const std::filesystem::path& p) : value_(PathText(p)) {}

namespace {

std::string plainText(const FormatArg& arg) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char buf[64];
      // %g gives the short form, such as 2.5 or 1e+06.
      std::snprintf(buf, sizeof buf, "%g", v);
      return buf;
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const Error* e) const { return e ? e->message() : "<nil>"; }
  };
  return std::visit(Visitor{}, arg.value());
}

// Walks the format once; `wrapped` receives the first error given to %w.
std::string render(std::string_view format,
                   std::initializer_list<FormatArg> args,
                   const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the very end is copied as it stands.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    // Collect flags and precision, then the verb.
    std::size_t j = i + 1;
    std::string spec;
    // Only #, . and digits count as flags, so "%.1f" gives spec ".1" and verb 'f'.
    while (j < format.size() &&
           (format[j] == '#' || format[j] == '.' || (format[j] >= '0' && format[j] <= '9'))) {
      spec += format[j++];
    }
    // A format that ends inside a spec, like "50%.", is copied from the % on and rendering stops.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // More verbs than arguments print, for example, "%!s(MISSING)" instead of failing.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    switch (verb) {
      case 'q':
        out += Quote(plainText(arg));
        break;
      case 'x': {
        char buf[32];
        auto* v = std::get_if<std::int64_t>(&arg.value());
        // A non-integer argument prints as 0; "%#x" with 255 gives "0xff".
        std::snprintf(buf, sizeof buf, spec == "#" ? "0x%llx" : "%llx",
                      static_cast<unsigned long long>(v ? *v : 0));
        out += buf;
        break;
      }
      case 'f': {
        char buf[64];
        double v = 0;
        if (auto* d = std::get_if<double>(&arg.value()))
          v = *d;
        if (auto* n = std::get_if<std::int64_t>(&arg.value()))
          v = static_cast<double>(*n);
        // The spec goes straight into the snprintf format, and integers are turned into double, so
        // "%.1f" with 12 gives "12.0".
        std::string f = "%" + spec + "f";
        std::snprintf(buf, sizeof buf, f.c_str(), v);
        out += buf;
        break;
      }
      case 'w':
        // Only the first error given to %w is wrapped; later ones show only their message.
        if (wrapped && !*wrapped) {
          if (auto* e = std::get_if<const Error*>(&arg.value()))
            *wrapped = *e;
        }
        out += plainText(arg);
        break;
      default:  // s, v, d, t
        out += plainText(arg);
        break;
    }
  }
  return out;
}

}  // namespace

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  return render(format, args, nullptr);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A well-formed character stays as it is; a byte that is not part of
      // one is escaped, so that the quoted text is always valid UTF-8 and
      // shows exactly which bytes were wrong.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // A lead byte claims a length from its high bits; the bytes are kept only when that whole
      // sequence is valid, otherwise only the lead byte is escaped and the following bytes are
      // looked at afresh.
      if (len > 1 && i + len <= text.size() && validUTF8(text.substr(i, len))) {
        out.append(text.substr(i, len));
        i += len - 1;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Other control bytes and DEL are escaped as \x with two hex digits, so byte 1 becomes
        // \x01.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string message = render(format, args, &wrapped);
  if (wrapped)
    return Error(std::move(message), *wrapped);
  return Error(std::move(message));
}

std::string SizeText(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // The thresholds are powers of 1024: 1536 bytes gives 1536/1024 = 1.5, shown as "1.5 КБ".
  if (bytes < 1024)
    return Format("%d Б", bytes);
  if (bytes < 1048576)
    return Format("%.1f КБ", b / 1024.0);
  if (bytes < 1073741824)
    return Format("%.1f МБ", b / 1048576.0);
  return Format("%.2f ГБ", b / 1073741824.0);
}

}  // namespace kestrune
