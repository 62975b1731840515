// Localisation: the program's texts are written in Russian and reach a player
// through a translation table built into the program.
//
// The table is parsed once (loadTranslations) and only read afterwards, so
// translate() may run on any thread. Whole texts are translated: a text that
// carries numbers, names or a nested error matches a row with numbered
// placeholders ("{0}".."{3}"), and the captured parts are translated in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

// The built-in table: a comment line naming the columns, then one row per
// line of six tab-separated texts in the order ru, en, uk, es, pt, el. The
// Russian text is the key.
extern const std::string_view kTranslationTable;

// The message when the built-in table has a malformed row.
inline constexpr std::string_view kInvalidTranslationRow = "invalid embedded translation row";

// A source with placeholders compiled into an anchored matcher. It behaves as
// the regular expression that has the source's text literally and a lazy
// "(.*?)" for each "{0}".."{3}": the first capture is as short as possible,
// then the second, and so on, and a capture never spans CR or LF. It is a
// plain scan rather than a regex engine because std::regex recurses once per
// character and overflows the stack on texts of a few thousand bytes.
//
// A source that declines a word by a count ("{0|файл|файла|файлов}", see
// CountText) matches each of the forms in its place.
class TranslationPattern {
 public:
  // Compiles `source`; placeholders from "{4}" up stay literal.
  explicit TranslationPattern(std::string_view source);

  // The placeholder numbers in the order they appear in the source.
  const std::vector<int>& placeholders() const { return variants_.front().placeholders; }

  // Whether the whole text matches; fills one capture per placeholder.
  bool Match(std::string_view text, std::vector<std::string_view>& captures) const;

 private:
  // The source with one form chosen for every counted word.
  struct variant {
    std::vector<std::string> literals;  // one more than placeholders
    std::vector<int> placeholders;
  };
  bool matchFrom(const variant& v,
                 std::string_view text,
                 std::size_t segment,
                 std::size_t pos,
                 std::vector<std::string_view>& captures) const;

  std::vector<variant> variants_;
};

// Counted words. In a text, "{N|form|form...}" stands for the word that
// counts the number in placeholder {N}, in the form the language's plural
// rules give for that number: Russian and Ukrainian have three forms (one:
// 1, 21, 101; few: 2-4, 22-24; many: 0, 5-20, 25-30, 111), English, Spanish
// and Greek two (one: 1; other), Portuguese two (one: 0 and 1; other). A
// choice with fewer forms than the rule asks for uses its last one.
//
// The index of the form for `n` in `language` (its place in a choice).
std::size_t PluralForm(std::string_view language, std::int64_t n);

// A source text filled with a count: "{0}" becomes the number and every
// counted word "{0|...}" its Russian form. The program logs this text;
// translate() finds the source's row again and declines the word of the
// player's language by the same number.
std::string CountText(std::string_view source, std::int64_t n);

// One loaded row of the table.
struct translation {
  std::string source;                         // the Russian key
  std::array<std::string, 6> values;          // the texts in language order, the source first
  std::optional<TranslationPattern> pattern;  // present when the source contains "{0}"
};

// Parses a table text in the built-in format. Fails with
// kInvalidTranslationRow on a row that does not have exactly six texts.
Result<std::vector<translation>> parseTranslations(std::string_view table);

// Builds the row list from the built-in table. Runs the parse once; later
// calls return the first result. Start-up stops when it fails.
Status loadTranslations();

// The loaded rows in table order (empty when the built-in table is broken).
const std::vector<translation>& translationRows();

// The column of a language code: its place in ru, en, uk, es, pt, el; any
// other code uses the en column.
std::size_t translationColumn(std::string_view language);

// The text in the given language; what has no translation comes back as it
// is. Callers pass depth 0; nested calls count it up and stop after 5.
std::string translate(std::string_view language, std::string_view text, int depth = 0);

}  // namespace kestrune
