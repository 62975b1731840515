/*
 * Translates text into a chosen language using a tab-separated table that is parsed once into a
 * static index. translate tries these steps in order: split multi-line text, keep a leading log
 * time, look up the exact source, try patterned rows in table order, and finally translate the
 * part after the first ": ". Patterned rows are those whose source contains "{0}".
 * TranslationPattern turns each into one literal/placeholder variant per plural form, and Match
 * collects what each placeholder covered. fillPlaceholders then translates each capture
 * recursively and declines counted words by the captured number, with recursion stopped past
 * kMaxDepth.
 */
#include "core/settings/translations.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/settings/settings.h"

namespace kestrune {

namespace {

// Every row has six tab-separated fields, and field 0 is both the lookup key and the value of
// column 0, since parseTranslations copies all six parts into values.
constexpr std::size_t kColumns = 6;
constexpr std::size_t kEnglishColumn = 1;
constexpr int kMaxDepth = 5;

// The placeholder number at `pos` ("{0}".."{3}"), or -1.
int placeholderAt(std::string_view text, std::size_t pos) {
  // Exactly one digit must sit between the braces, so "{10}" and "{4}" give -1, while "a{2}b" at
  // pos 1 gives 2.
  if (pos + 3 > text.size() || text[pos] != '{' || text[pos + 2] != '}')
    return -1;
  char d = text[pos + 1];
  return d >= '0' && d <= '3' ? d - '0' : -1;
}

// A counted word "{N|form|form...}" at `pos`: its placeholder number, its
// forms and where it ends.
struct countedWord {
  int number = 0;
  std::vector<std::string_view> forms;
  std::size_t end = 0;
};
std::optional<countedWord> countedWordAt(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size() || text[pos] != '{' || text[pos + 2] != '|')
    return std::nullopt;
  char d = text[pos + 1];
  if (d < '0' || d > '3')
    return std::nullopt;
  // Parsing "{0|file|files}" gives number 0, forms "file" and "files", and end just past the
  // closing brace; empty forms are kept, so "{0||s}" yields "" and "s".
  std::size_t close = text.find('}', pos + 3);
  if (close == std::string_view::npos)
    return std::nullopt;
  std::string_view body = text.substr(pos + 3, close - pos - 3);
  // A brace inside the body means a placeholder sits before the first '}', so this is not taken as
  // a counted word.
  if (body.find('{') != std::string_view::npos)
    return std::nullopt;
  countedWord w;
  w.number = d - '0';
  w.end = close + 1;
  for (std::size_t start = 0;;) {
    std::size_t bar = body.find('|', start);
    w.forms.push_back(body.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos)
      break;
    start = bar + 1;
  }
  return w;
}

std::string_view formFor(const countedWord& w, std::string_view language, std::int64_t n) {
  // If the language asks for a form beyond those listed, the last one is used: two forms under
  // "ru" rules with n=5 give index 2, clamped to 1.
  return w.forms[std::min(PluralForm(language, n), w.forms.size() - 1)];
}

// The number a capture holds, when it is one.
std::optional<std::int64_t> countIn(std::string_view text) {
  std::int64_t n = 0;
  // The whole capture must be an integer (a leading '-' is accepted), so "5 files" or "" gives
  // nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return n;
}

// Empty fields are kept, so "a\t\tb" gives three parts and a trailing separator gives a trailing
// empty part.
std::vector<std::string_view> splitAt(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A log line begins with "HH:MM:SS" and two blanks.
bool hasLogTime(std::string_view text) {
  // Only the separator positions are checked, not the digits, and at least one character must
  // follow the prefix.
  return text.size() > 10 && text[2] == ':' && text[5] == ':' && text[8] == ' ' && text[9] == ' ';
}

struct Table {
  std::vector<translation> rows;
  // emplace keeps the first row when two rows share a source; std::less<> lets a string_view be
  // looked up without a copy.
  std::map<std::string, std::size_t, std::less<>> exact;  // source to row
  std::vector<std::size_t> patterned;                     // rows with a pattern, in table order
  Status status;
};

const Table& table() {
  // Built on first use; if parsing fails the table stays empty with the error in status, so
  // translate finds no rows and returns its input.
  static const Table t = [] {
    Table t;
    auto rows = parseTranslations(kTranslationTable);
    if (!rows) {
      t.status = Fail(rows.error());
      return t;
    }
    t.rows = std::move(*rows);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      t.exact.emplace(t.rows[i].source, i);
      if (t.rows[i].pattern)
        t.patterned.push_back(i);
    }
    return t;
  }();
  return t;
}

// The row's text in `column` with each placeholder replaced by the
// translation of what it captured, in one pass so that a capture that itself
// contains "{1}" is not substituted again.
std::string fillPlaceholders(const translation& row,
                             std::size_t column,
                             const std::vector<std::string_view>& captures,
                             std::string_view language,
                             int depth) {
  // Captures are indexed by their position in the source pattern, so a target may reorder them:
  // source "{0} of {1}" can map to target "{1}: {0}".
  const auto& numbers = row.pattern->placeholders();
  std::array<std::optional<std::string>, 4> filled;
  // A placeholder repeated in the target is translated only once; one absent from the source
  // returns nullptr and is copied as literal text.
  auto valueOf = [&](int n) -> const std::string* {
    if (!filled[n]) {
      auto at = std::find(numbers.begin(), numbers.end(), n);
      if (at == numbers.end())
        return nullptr;
      filled[n] = translate(language, captures[at - numbers.begin()], depth);
    }
    return &*filled[n];
  };
  std::string_view target = row.values[column];
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size();) {
    if (auto word = countedWordAt(target, i)) {
      // Declined by the number as the source gave it, before translation.
      auto at = std::find(numbers.begin(), numbers.end(), word->number);
      // If there is no such placeholder or the capture is not a number, the last form is used.
      auto count = at == numbers.end() ? std::nullopt : countIn(captures[at - numbers.begin()]);
      out += count ? formFor(*word, language, *count) : word->forms.back();
      i = word->end;
      continue;
    }
    int n = placeholderAt(target, i);
    if (n >= 0) {
      if (const std::string* v = valueOf(n)) {
        out += *v;
        i += 3;
        continue;
      }
    }
    out += target[i++];
  }
  return out;
}

}  // namespace

TranslationPattern::TranslationPattern(std::string_view source) {
  // One variant per form of the counted words (they count the same number).
  std::size_t forms = 1;
  // Variant k takes form k of every counted word, clamped to its last form. A counted word merges
  // into the surrounding literal, so literals always has one more entry than placeholders.
  for (std::size_t i = 0; i < source.size();) {
    if (auto word = countedWordAt(source, i)) {
      forms = std::max(forms, word->forms.size());
      i = word->end;
    } else {
      ++i;
    }
  }
  for (std::size_t k = 0; k < forms; ++k) {
    variant v;
    v.literals.emplace_back();
    // For example, "{0} {0|file|files} left" yields literals "" and " file left" in one variant,
    // and "" and " files left" in the other.
    for (std::size_t i = 0; i < source.size();) {
      if (auto word = countedWordAt(source, i)) {
        v.literals.back() += word->forms[std::min(k, word->forms.size() - 1)];
        i = word->end;
        continue;
      }
      int n = placeholderAt(source, i);
      if (n >= 0) {
        v.placeholders.push_back(n);
        v.literals.emplace_back();
        i += 3;
      } else {
        v.literals.back() += source[i++];
      }
    }
    variants_.push_back(std::move(v));
  }
}

bool TranslationPattern::Match(std::string_view text,
                               std::vector<std::string_view>& captures) const {
  for (const variant& v : variants_) {
    // Captures are reset for each variant, and the first variant that matches wins.
    captures.assign(v.placeholders.size(), {});
    if (text.starts_with(v.literals.front()) &&
        matchFrom(v, text, 0, v.literals.front().size(), captures)) {
      return true;
    }
  }
  return false;
}

// Capture `group` starts at `pos`. Tries its ends from the shortest on, as a
// lazy group would; the last capture has a single possible end because the
// pattern is anchored at the end of the text. Recursion is bounded by the
// number of placeholders.
bool TranslationPattern::matchFrom(const variant& v,
                                   std::string_view text,
                                   std::size_t group,
                                   std::size_t pos,
                                   std::vector<std::string_view>& captures) const {
  // Once every group has been placed, the match succeeds only if all the text is consumed.
  if (group == v.placeholders.size())
    return pos == text.size();
  const std::string& next = v.literals[group + 1];
  // No capture may cross a line break.
  std::size_t limit = text.find_first_of("\r\n", pos);
  if (limit == std::string_view::npos)
    limit = text.size();
  if (group + 1 == v.placeholders.size()) {
    if (text.size() < pos + next.size())
      return false;
    std::size_t end = text.size() - next.size();
    // The last capture runs up to the final literal, which must end the text.
    if (end > limit || text.substr(end) != next)
      return false;
    captures[group] = text.substr(pos, end - pos);
    return true;
  }
  // Each occurrence of the next literal is tried, nearest first, backtracking when later groups
  // fail; an empty literal makes the earlier of two adjacent captures as short as possible.
  for (std::size_t end = text.find(next, pos); end != std::string_view::npos && end <= limit;
       end = text.find(next, end + 1)) {
    captures[group] = text.substr(pos, end - pos);
    if (matchFrom(v, text, group + 1, end + next.size(), captures))
      return true;
  }
  return false;
}

std::size_t PluralForm(std::string_view language, std::int64_t n) {
  // Taking the absolute value in unsigned arithmetic avoids overflow for the most negative int64.
  std::uint64_t a = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (language == "ru" || language == "uk") {
    // For ru/uk: 21 gives 0, 22 gives 1, and 12, 25 and 111 give 2.
    if (a % 10 == 1 && a % 100 != 11)
      return 0;
    if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 12 || a % 100 > 14))
      return 1;
    return 2;
  }
  if (language == "pt")
    return a <= 1 ? 0 : 1;
  // Here only 1 takes form 0, whereas "pt" also puts 0 there.
  return a == 1 ? 0 : 1;
}

std::string CountText(std::string_view source, std::int64_t n) {
  std::string out;
  out.reserve(source.size() + 20);
  for (std::size_t i = 0; i < source.size();) {
    // Only placeholder 0 and counted words on 0 are filled, always with "ru" forms; "{0}
    // {0|a|b|c}" with n=3 gives "3 b".
    if (auto word = countedWordAt(source, i); word && word->number == 0) {
      out += formFor(*word, "ru", n);
      i = word->end;
    } else if (placeholderAt(source, i) == 0) {
      out += std::to_string(n);
      i += 3;
    } else {
      out += source[i++];
    }
  }
  return out;
}

Result<std::vector<translation>> parseTranslations(std::string_view text) {
  std::vector<translation> rows;
  for (std::string_view line : splitAt(text, '\n')) {
    if (line.empty() || line.front() == '#')
      continue;
    auto parts = splitAt(line, '\t');
    // A single malformed row fails the whole table, so no partial table is built.
    if (parts.size() != kColumns)
      return Fail(Error(std::string(kInvalidTranslationRow)));
    translation row;
    row.source = std::string(parts[0]);
    for (std::size_t i = 0; i < kColumns; ++i)
      row.values[i] = std::string(parts[i]);
    // Rows whose source has no "{0}" are matched only exactly, even if they contain "{1}".
    if (row.source.find("{0}") != std::string::npos)
      row.pattern.emplace(row.source);
    rows.push_back(std::move(row));
  }
  return rows;
}

Status loadTranslations() {
  return table().status;
}

const std::vector<translation>& translationRows() {
  return table().rows;
}

std::size_t translationColumn(std::string_view language) {
  auto at = std::find(kSupportedLanguages.begin(), kSupportedLanguages.end(), language);
  // Languages not in kSupportedLanguages use the English column.
  return at == kSupportedLanguages.end() ? kEnglishColumn : at - kSupportedLanguages.begin();
}

std::string translate(std::string_view language, std::string_view text, int depth) {
  // "ru" text is the source and is returned unchanged; beyond the depth cap, text is also returned
  // as is.
  if (language == "ru" || depth > kMaxDepth)
    return std::string(text);
  const std::size_t column = translationColumn(language);
  const Table& t = table();
  const int nested = depth + 1;

  if (text.find('\n') != std::string_view::npos) {
    std::string out;
    bool first = true;
    for (std::string_view line : splitAt(text, '\n')) {
      if (!first)
        out += '\n';
      first = false;
      // Each line is translated on its own and rejoined, keeping empty lines.
      out += translate(language, line, nested);
    }
    return out;
  }
  if (hasLogTime(text)) {
    return std::string(text.substr(0, 10)) + translate(language, text.substr(10), nested);
  }
  // An exact row wins over any pattern that would also match.
  if (auto at = t.exact.find(text); at != t.exact.end()) {
    return t.rows[at->second].values[column];
  }
  std::vector<std::string_view> captures;
  for (std::size_t i : t.patterned) {
    const translation& row = t.rows[i];
    if (row.pattern->Match(text, captures)) {
      return fillPlaceholders(row, column, captures, language, nested);
    }
  }
  // As a last resort, the prefix up to ": " is kept verbatim and the rest is translated: "Error:
  // Disk full" becomes "Error: " plus the translation of "Disk full".
  if (auto colon = text.find(": "); colon != std::string_view::npos) {
    return std::string(text.substr(0, colon + 2)) +
           translate(language, text.substr(colon + 2), nested);
  }
  return std::string(text);
}

}  // namespace kestrune
