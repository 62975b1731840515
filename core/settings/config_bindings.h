// The key table of the configuration format: every key bound to one field of
// a Settings value. The reader looks keys up in it, the writer walks it in
// order, and its order is the order in which missing keys are reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

// How a key's value is read and written.
enum class ConfigKind {
  kText,            // the value as it stands after trimming
  kInteger,         // optional sign and decimal digits, signed 64-bit
  kFlag,            // 1/t/T/TRUE/true/True and 0/f/F/FALSE/false/False
  kAddressList,     // one element per line; the key repeats
  kHostList,        // one line split at ";" and checked as host names
  kSemicolonList,   // ";"-separated; the key may repeat and elements accumulate
  kDelimitedPaths,  // one ";"-separated line of paths
  kStyle,           // colour;font;size[;weight]
  kColor,           // RRGGBB with an optional "#"
};

// Whether a key of this kind may be given more than once.
bool repeatableKind(ConfigKind kind);

// One row of the key table. `value` points into the Settings value the
// table was built for, so the table is valid only as long as that value's
// lists and maps are not resized.
struct configBinding {
  using Field = std::variant<std::string*,
                             std::int64_t*,
                             bool*,
                             std::vector<std::string>*,
                             VisualStyle*,
                             HexColor*>;
  std::string key;
  ConfigKind kind;
  Field value;
  // Admin-only: rejected in public files and never exported to sets.cfg.
  bool adminOnly = false;
};

// The number of rows of a record without publish targets, and per target.
inline constexpr std::size_t kFixedConfigRows = 131;
inline constexpr std::size_t kRowsPerTarget = 11;
// Publish targets are numbered 1 to this in "ftp.<N>.<name>" keys.
inline constexpr int kMaxTargets = 32;

// Builds the key table of `s`. First completes the three language maps: an
// empty LinkTexts or Texts map, or a missing language in it, gets the
// defaults; an empty Notices map gets the default notices, while a language
// missing from a non-empty one gets an empty record.
std::vector<configBinding> configBindings(Settings& s);

// The six link buttons: key prefix (also of "<prefix>.url" and the caption
// keys) and Russian caption, in the order of the Links fields' keys.
struct linkButton {
  std::string_view prefix;
  std::string_view russianCaption;
};
const std::vector<linkButton>& linkButtons();

// Converts `value` by the row's kind and stores it in the bound field.
// `first` says whether this is the key's first occurrence (lists are emptied
// then, dropping their defaults). The error is the bare inner problem;
// describeValueError words it with the caller's position.
Status storeConfigValue(const configBinding& row, std::string_view value, bool first);

// The message for a value that storeConfigValue refused, with `where`
// ("строка 12") in front: "<where> (<key>): неверное значение" for integers
// and flags, "<where>: <inner>" for hosts and paths, and
// "<where> (<key>): <inner>" for styles and colours.
Error describeValueError(std::string_view where, const configBinding& row, const Error& inner);

// Reads the target number of an "ftp.<N>.<name>" key: kParts when the key
// is not three dot-separated parts, kNumber when N is not a plain decimal
// (no sign, no leading zero) from 1 to 32.
enum class targetKeyFault { kNone, kParts, kNumber };
targetKeyFault parseTargetKey(std::string_view key, int& number);

// Parses the integer and flag forms of the format.
bool parseConfigInteger(std::string_view text, std::int64_t& out);
bool parseConfigFlag(std::string_view text, bool& out);

}  // namespace kestrune
