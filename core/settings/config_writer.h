// Writing configuration files without destroying the administrator's own
// layout: a record is rendered as plain "key=value" text (MarshalConfig) and
// merged into the document on disk (mergeConfig), so comments, blank lines,
// key order, spacing, unknown lines and the line-end style survive and
// values change in place. Every write is preceded by two checks: the old
// document must read cleanly (it is never overwritten otherwise), and so
// must the merged one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

// The first line of a rendered administrator file. A document whose only
// comment is this line was written by the program, not by a person.
inline constexpr std::string_view kConfigHeader =
    "# UTF-8. Один параметр на строку. Повтор ключа допустим только для списков.";

// One physical line of a document: the line without its end, and the end
// ("\n", "\r\n", or empty for a last line without one).
struct configRecord {
  std::string body;
  std::string ending;
};

// Splits a document after every LF; a final empty piece is not a record.
std::vector<configRecord> configRecords(std::string_view data);

// The trimmed, lower-cased key of a "key=value" line, or empty for a blank
// line, a comment or a line without "=".
std::string configRecordKey(std::string_view line);

struct configBinding;

// The text form of one row's value: one element per line for address
// lists (an empty list gives one empty value), one value otherwise. Fails
// on values that would not read back the same, naming the key.
Result<std::vector<std::string>> renderConfigValues(const configBinding& row);

// Renders the record as configuration text with LF line ends: in
// administrator form with the header line and every key, in public form
// only the public keys. Values that would not read back as one line fail.
Result<std::string> MarshalConfig(const Settings& s, bool isPublic);

// Merges `generated` (MarshalConfig text) into the document `existing`.
// With `describe`, keys new to the document get their description comment;
// in a document without any comment of its own every key gets one.
std::string mergeConfig(std::string_view existing, std::string_view generated, bool describe);

// Merges `data` into the file at `path` and replaces the file atomically.
// A missing administrator file starts from the built-in template, a missing
// public one from nothing.
Status saveConfigDocument(std::string_view path, std::string_view data, bool isPublic, int mode);

// Stores the record into its File: the full administrator file, or, for
// settings that came from the network, only the player's preferences.
// Empties MissingKeys on success.
Status Save(Settings& s);

// Writes the public sets.cfg to Resolve(Launcher.PublicSettingsPath), after
// checking that players could read it.
Status ExportPublicConfig(const Settings& s);

}  // namespace kestrune
