#include "core/settings/translations.h"

#include <algorithm>
#include <map>

#include "core/settings/settings.h"

namespace kestrune {

namespace {

constexpr std::size_t kColumns = 6;
constexpr std::size_t kEnglishColumn = 1;
constexpr int kMaxDepth = 5;

// The placeholder number at `pos` ("{0}".."{3}"), or -1.
int placeholderAt(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || text[pos] != '{' || text[pos + 2] != '}')
    return -1;
  char d = text[pos + 1];
  return d >= '0' && d <= '3' ? d - '0' : -1;
}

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
  return text.size() > 10 && text[2] == ':' && text[5] == ':' && text[8] == ' ' && text[9] == ' ';
}

struct Table {
  std::vector<translation> rows;
  std::map<std::string, std::size_t, std::less<>> exact;  // source to row
  std::vector<std::size_t> patterned;                     // rows with a pattern, in table order
  Status status;
};

const Table& table() {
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
  const auto& numbers = row.pattern->placeholders();
  std::array<std::optional<std::string>, 4> filled;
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
  literals_.emplace_back();
  for (std::size_t i = 0; i < source.size();) {
    int n = placeholderAt(source, i);
    if (n >= 0) {
      placeholders_.push_back(n);
      literals_.emplace_back();
      i += 3;
    } else {
      literals_.back() += source[i++];
    }
  }
}

bool TranslationPattern::Match(std::string_view text,
                               std::vector<std::string_view>& captures) const {
  captures.assign(placeholders_.size(), {});
  if (!text.starts_with(literals_.front()))
    return false;
  return matchFrom(text, 0, literals_.front().size(), captures);
}

// Capture `group` starts at `pos`. Tries its ends from the shortest on, as a
// lazy group would; the last capture has a single possible end because the
// pattern is anchored at the end of the text. Recursion is bounded by the
// number of placeholders.
bool TranslationPattern::matchFrom(std::string_view text,
                                   std::size_t group,
                                   std::size_t pos,
                                   std::vector<std::string_view>& captures) const {
  if (group == placeholders_.size())
    return pos == text.size();
  const std::string& next = literals_[group + 1];
  std::size_t limit = text.find_first_of("\r\n", pos);
  if (limit == std::string_view::npos)
    limit = text.size();
  if (group + 1 == placeholders_.size()) {
    if (text.size() < pos + next.size())
      return false;
    std::size_t end = text.size() - next.size();
    if (end > limit || text.substr(end) != next)
      return false;
    captures[group] = text.substr(pos, end - pos);
    return true;
  }
  for (std::size_t end = text.find(next, pos); end != std::string_view::npos && end <= limit;
       end = text.find(next, end + 1)) {
    captures[group] = text.substr(pos, end - pos);
    if (matchFrom(text, group + 1, end + next.size(), captures))
      return true;
  }
  return false;
}

Result<std::vector<translation>> parseTranslations(std::string_view text) {
  std::vector<translation> rows;
  for (std::string_view line : splitAt(text, '\n')) {
    if (line.empty() || line.front() == '#')
      continue;
    auto parts = splitAt(line, '\t');
    if (parts.size() != kColumns)
      return Fail(Error(std::string(kInvalidTranslationRow)));
    translation row;
    row.source = std::string(parts[0]);
    for (std::size_t i = 0; i < kColumns; ++i)
      row.values[i] = std::string(parts[i]);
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
  return at == kSupportedLanguages.end() ? kEnglishColumn : at - kSupportedLanguages.begin();
}

std::string translate(std::string_view language, std::string_view text, int depth) {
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
      out += translate(language, line, nested);
    }
    return out;
  }
  if (hasLogTime(text)) {
    return std::string(text.substr(0, 10)) + translate(language, text.substr(10), nested);
  }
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
  if (auto colon = text.find(": "); colon != std::string_view::npos) {
    return std::string(text.substr(0, colon + 2)) +
           translate(language, text.substr(colon + 2), nested);
  }
  return std::string(text);
}

}  // namespace kestrune
