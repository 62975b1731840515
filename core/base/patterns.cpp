#include "core/base/patterns.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/path_case.h"
#include "core/base/text.h"

namespace kestrune {

std::string ForwardSlashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

// Glob matching: "*" any run of characters other than "/", "?" one character
// other than "/", "[...]" a class with ranges and "^" negation.

struct globToken {
  enum Kind { kLiteral, kAny, kStar, kClass } kind;
  explicit globToken(Kind k) : kind(k) {}
  unsigned char byte = 0;                             // kLiteral
  bool negated = false;                               // kClass
  std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass
};

// Splits a glob into tokens; nothing when it is malformed.
std::optional<std::vector<globToken>> compileGlob(std::string_view p) {
  std::vector<globToken> out;
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      // Consecutive stars collapse into one token, so "**" inside a glob behaves as "*" and never
      // crosses a "/".
      if (out.empty() || out.back().kind != globToken::kStar)
        out.push_back(globToken(globToken::kStar));
      ++i;
    } else if (c == '?') {
      out.push_back(globToken(globToken::kAny));
      ++i;
    } else if (c == '[') {
      globToken t(globToken::kClass);
      ++i;
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      // A class character: not "-" or "]", and something must follow it.
      auto classChar = [&](char32_t& r) {
        if (i >= p.size() || p[i] == '-' || p[i] == ']')
          return false;
        std::size_t len;
        r = DecodeRune(p, i, len);
        // A lone byte that is not UTF-8 is refused inside a class. A genuine U+FFFD written in the
        // pattern decodes with length 3 and is still accepted.
        if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(p[i]) >= 0x80)
          return false;
        i += len;
        // Requiring more text after each class character makes an unterminated class such as "[a"
        // malformed. It also lets the loop read p[i] for "-" without another bounds check.
        return i < p.size();
      };
      for (;;) {
        // "]" closes the class only after at least one range, so "[]" reaches classChar with "]"
        // and the glob is malformed.
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo, hi;
        if (!classChar(lo))
          return std::nullopt;
        hi = lo;
        if (p[i] == '-') {
          ++i;
          if (!classChar(hi))
            return std::nullopt;
        }
        t.ranges.emplace_back(lo, hi);
      }
      out.push_back(std::move(t));
    } else {
      globToken t(globToken::kLiteral);
      t.byte = static_cast<unsigned char>(c);
      out.push_back(t);
      ++i;
    }
  }
  return out;
}

bool matchGlob(const std::vector<globToken>& tokens, std::string_view name) {
  const std::size_t n = name.size();
  // reach[j]: the tokens so far can match name[0, j).
  std::vector<char> reach(n + 1, 0), nextReach(n + 1, 0);
  reach[0] = 1;
  for (const auto& t : tokens) {
    std::fill(nextReach.begin(), nextReach.end(), 0);
    for (std::size_t j = 0; j <= n; ++j) {
      if (!reach[j])
        continue;
      if (t.kind == globToken::kStar) {
        // Zero or more characters, none of them "/".
        std::size_t k = j;
        // Every end of the run is marked, stepping by whole characters so a multi-byte character
        // is never split. For "*" at j=0 on "ab/c", positions 0, 1 and 2 are set and the walk
        // stops at the slash.
        nextReach[k] = 1;
        while (k < n && name[k] != '/') {
          std::size_t len;
          DecodeRune(name, k, len);
          k += len;
          nextReach[k] = 1;
        }
        continue;
      }
      if (j == n)
        continue;
      // Literals compare single bytes, so a multi-byte pattern character matches through one
      // literal token per byte.
      if (t.kind == globToken::kLiteral) {
        if (static_cast<unsigned char>(name[j]) == t.byte)
          nextReach[j + 1] = 1;
        continue;
      }
      std::size_t len;
      char32_t r = DecodeRune(name, j, len);
      if (t.kind == globToken::kAny) {
        if (r != '/')
          nextReach[j + len] = 1;
        continue;
      }
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](const auto& range) {
        return range.first <= r && r <= range.second;
      });
      // A class hits when membership and negation differ. For "[^a-c]" on "d", in is false and
      // negated is true, so the position advances.
      if (in != t.negated)
        nextReach[j + len] = 1;
    }
    reach.swap(nextReach);
  }
  return reach[n] != 0;
}

bool globSelects(std::string_view pattern, std::string_view name) {
  auto tokens = compileGlob(pattern);
  // A malformed pattern selects nothing as a glob, though the literal checks before it in
  // patternSelects may already have matched.
  return tokens && matchGlob(*tokens, name);
}

bool patternSelects(std::string_view path, std::string_view pattern) {
  std::string_view bare = pattern;
  // A trailing "/" marks a folder: "logs/" selects "logs" itself and, just below, everything under
  // it.
  if (!bare.empty() && bare.back() == '/')
    bare.remove_suffix(1);
  if (path == pattern || path == bare)
    return true;
  // The slash check keeps "logs" from selecting "logsold/x".
  if (!bare.empty() && path.size() > bare.size() && path.starts_with(bare) &&
      path[bare.size()] == '/') {
    return true;
  }
  if (pattern.size() >= 3 && pattern.substr(pattern.size() - 3) == "/**") {
    std::string_view folder = pattern.substr(0, pattern.size() - 3);
    if (path == folder || path.starts_with(pattern.substr(0, pattern.size() - 2)))
      return true;
  }
  if (globSelects(pattern, path))
    return true;
  // A pattern with no slash is also tried on the last component, so "*.tmp" selects "a/b/x.tmp".
  if (pattern.find('/') == std::string_view::npos) {
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (globSelects(pattern, last))
      return true;
  }
  return false;
}

}  // namespace

bool MatchPatterns(std::string_view path, const std::vector<std::string>& patterns) {
  std::string p = LowerPath(ForwardSlashes(path));
  for (const auto& raw : patterns) {
    // Only patterns are trimmed of Unicode space, and a pattern that is blank after trimming is
    // skipped.
    std::string pattern = LowerPath(TrimUnicodeSpace(ForwardSlashes(raw)));
    if (pattern.empty())
      continue;
    if (patternSelects(p, pattern))
      return true;
  }
  return false;
}

}  // namespace kestrune
