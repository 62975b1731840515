/*
 * Turns a settings record into configuration text and merges that text into an existing file so
 * that the administrator's own lines survive a save. configRecords splits text into lines that
 * keep their own endings, and configRecordKey takes the trimmed, lower-cased key from a key=value
 * line. renderConfigValues turns one binding into value strings and rejects any value that would
 * span lines. MarshalConfig renders every binding, skipping admin-only ones in public mode.
 * mergeConfig walks the existing lines, rewrites values that changed, renames or drops older keys,
 * and appends generated keys the file lacked, each with its description.
 */
#include "core/settings/config_writer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/urls.h"
#include "core/settings/validate.h"

namespace kestrune {

namespace {

// No separator is added after the last item, and an empty list gives "".
std::string join(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += sep;
    out += items[i];
  }
  return out;
}

bool multiLine(std::string_view v) {
  // The explicit length 3 puts the NUL into the search set; a plain literal would stop before it.
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The older spellings that a save turns into the current keys in place.
bool renamedLegacyKey(std::string_view key) {
  static const std::set<std::string, std::less<>> keys = {
      "accent_vis",         "buttons_vis",    "attention_title_vis", "attention_text_vis",
      "subtitle_vis",       "news_title_vis", "news_text_vis",       "registration_url",
      "account_url",        "community_url",  "telegram_url",        "support_url",
      "discord_support_url"};
  return keys.contains(key);
}

// Older keys that have no line of their own any more: their values were
// folded into current keys when the document was read.
bool droppedLegacyKey(std::string_view key) {
  static const std::set<std::string, std::less<>> keys = {"subtitle",
                                                          "news_title",
                                                          "news_text",
                                                          "accent_color",
                                                          "attention_title_color",
                                                          "attention_text_color",
                                                          "config_version",
                                                          "format_version",
                                                          "keep_existing_file"};
  // Any ftp.* line whose key the generated text does not contain is removed on save.
  return keys.contains(key) || key.starts_with("ftp.");
}

bool isComment(std::string_view body) {
  std::string t = TrimSpace(body);
  return !t.empty() && (t[0] == '#' || t[0] == ';');
}

// The value part of a "key=value" line (everything after the first "=").
std::string_view valuePart(std::string_view body) {
  std::size_t eq = body.find('=');
  // A body without "=" gives an empty view. Lines that configRecordKey accepted always contain
  // "=".
  return eq == std::string_view::npos ? std::string_view() : body.substr(eq + 1);
}

// The line with its value replaced, keeping the key as written and the
// blanks around the old value (trailing ones only behind a non-empty value,
// so that "title=" does not grow a gap).
std::string replaceValue(std::string_view body, std::string_view value) {
  // The body must contain "="; callers pass only lines that have a key. Example: "title = Old  "
  // with "New" gives "title = New  ", while a blank old value keeps only its leading blanks, so
  // "title=" with "X" becomes "title=X".
  std::size_t eq = body.find('=');
  std::string_view old = body.substr(eq + 1);
  std::size_t lead = 0;
  while (lead < old.size() && isBlank(old[lead]))
    ++lead;
  std::size_t trail = old.size();
  while (trail > lead && isBlank(old[trail - 1]))
    --trail;
  std::string out(body.substr(0, eq + 1));
  out += old.substr(0, lead);
  out += value;
  if (!TrimSpace(old).empty())
    out += old.substr(trail);
  return out;
}

}  // namespace

std::vector<configRecord> configRecords(std::string_view data) {
  std::vector<configRecord> out;
  std::size_t at = 0;
  while (at < data.size()) {
    // Line ends as the reader sees them, a lone CR included; each record
    // keeps its own, so an untouched line is written back byte for byte.
    std::size_t end = data.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      out.push_back({std::string(data.substr(at)), ""});
      break;
    }
    // "a\r\nb\rc" yields {"a","\r\n"}, {"b","\r"}, {"c",""}. A final line end leaves no empty
    // record after it, and empty data gives no records at all.
    std::size_t length = data.substr(end, 2) == "\r\n" ? 2 : 1;
    out.push_back({std::string(data.substr(at, end - at)), std::string(data.substr(end, length))});
    at = end + length;
  }
  return out;
}

std::string configRecordKey(std::string_view line) {
  std::string t = TrimSpace(line);
  if (t.empty() || t[0] == '#' || t[0] == ';')
    return {};
  std::size_t eq = t.find('=');
  if (eq == std::string::npos)
    return {};
  // "  Title = x" gives "title". A line "=x" gives an empty key and is handled like a comment.
  return LowerASCII(TrimSpace(std::string_view(t).substr(0, eq)));
}

// row.value holds a pointer into the bound Settings, and std::get must match the kind or it throws
// std::bad_variant_access. Only address lists can give several values. An empty list gives one
// empty value, so the key still appears as "key=".
Result<std::vector<std::string>> renderConfigValues(const configBinding& row) {
  std::vector<std::string> values;
  const std::string& key = row.key;
  switch (row.kind) {
    case ConfigKind::kColor: {
      auto c = std::get<HexColor*>(row.value)->canonical();
      if (!c)
        return Failf("%s: %w", key, c.error());
      values.push_back(*c);
      break;
    }
    case ConfigKind::kFlag:
      values.push_back(*std::get<bool*>(row.value) ? "true" : "false");
      break;
    case ConfigKind::kHostList: {
      const auto& hosts = *std::get<std::vector<std::string>*>(row.value);
      if (auto ok = validateHosts(hosts); !ok)
        return Fail(ok.error());
      values.push_back(join(hosts, ';'));
      break;
    }
    case ConfigKind::kAddressList: {
      values = *std::get<std::vector<std::string>*>(row.value);
      if (values.empty())
        values.emplace_back();
      break;
    }
    case ConfigKind::kText:
      values.push_back(*std::get<std::string*>(row.value));
      break;
    case ConfigKind::kInteger:
      values.push_back(std::to_string(*std::get<std::int64_t*>(row.value)));
      break;
    case ConfigKind::kDelimitedPaths: {
      const auto& paths = *std::get<std::vector<std::string>*>(row.value);
      if (auto ok = validateKeepExistingFiles(paths); !ok)
        return Fail(ok.error());
      values.push_back(join(paths, ';'));
      break;
    }
    case ConfigKind::kStyle: {
      const VisualStyle& style = *std::get<VisualStyle*>(row.value);
      if (auto ok = style.Validate(); !ok)
        return Failf("%s: %w", key, ok.error());
      values.push_back(style.String());
      break;
    }
    case ConfigKind::kSemicolonList: {
      const auto& items = *std::get<std::vector<std::string>*>(row.value);
      for (const auto& item : items) {
        if (item.find_first_of(std::string_view(";\r\n\0", 4)) != std::string::npos) {
          return Failf("%s: элемент не должен содержать разделители списка", key);
        }
      }
      values.push_back(join(items, ';'));
      break;
    }
  }
  // This final check also covers text and address values, which no case above inspects.
  for (const auto& v : values) {
    if (multiLine(v))
      return Failf("%s: значение должно занимать одну строку", key);
  }
  return values;
}

Result<std::string> MarshalConfig(const Settings& settings, bool isPublic) {
  // The copy gives configBindings the mutable record it needs, and the caller's record stays
  // unchanged.
  Settings s = settings;  // the key table completes the language maps
  std::string out;
  if (!isPublic) {
    out += kConfigHeader;
    out += '\n';
  }
  for (const auto& row : configBindings(s)) {
    if (isPublic && row.adminOnly)
      continue;
    auto values = renderConfigValues(row);
    if (!values)
      return Fail(values.error());
    for (const auto& v : *values) {
      out += row.key;
      out += '=';
      out += v;
      out += '\n';
    }
  }
  return out;
}

std::string mergeConfig(std::string_view existing, std::string_view generated, bool describe) {
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  // The BOM is removed so that it cannot stick to the first key, and it is written back at the
  // front of the output.
  bool bom = existing.starts_with(kBOM);
  if (bom)
    existing.remove_prefix(kBOM.size());

  // Generated values are grouped by key. order keeps each key's first appearance, so appended keys
  // follow the generated order.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<std::string> order;
  for (const auto& rec : configRecords(generated)) {
    std::string key = configRecordKey(rec.body);
    if (key.empty())
      continue;
    auto [it, inserted] = values.try_emplace(key);
    if (inserted)
      order.push_back(key);
    it->second.push_back(TrimSpace(valuePart(rec.body)));
  }

  std::vector<configRecord> records = configRecords(existing);
  // Appended lines use the first CRLF or LF ending found in the file. A lone CR is never chosen,
  // and a file with no such ending gets "\n".
  std::string newline = "\n";
  for (const auto& rec : records) {
    if (!rec.ending.empty() && rec.ending != "\r") {
      newline = rec.ending;
      break;
    }
  }
  // A file is bare when it has no comment other than the header, as with empty text. Only then
  // does every known key get a description; a file already commented by hand keeps its own layout.
  bool bare = std::none_of(records.begin(), records.end(), [](const configRecord& rec) {
    return isComment(rec.body) && TrimSpace(rec.body) != kConfigHeader;
  });
  bool describeKnown = describe && bare;

  std::string out;
  if (bom)
    out += kBOM;
  auto writeDescription = [&](std::string_view key) {
    std::string text = ConfigDescription(key);
    if (text.empty())
      return;
    out += "# ";
    out += text;
    out += newline;
  };
  std::map<std::string, std::size_t, std::less<>> written;
  std::set<std::string, std::less<>> present;
  for (const auto& rec : records) {
    std::string key = configRecordKey(rec.body);
    if (key.empty()) {
      out += rec.body;
      out += rec.ending;
      continue;
    }
    std::string body = rec.body;
    if (renamedLegacyKey(key)) {
      std::size_t eq = body.find('=');
      // Searching backwards from "=" finds the last underscore of the key, so "news_text_vis"
      // becomes "news_text.vis".
      std::size_t underscore = body.rfind('_', eq);
      body[underscore] = '.';
      key = configRecordKey(body);
    }
    // Recorded under the current spelling, so keys that the file already has get no description
    // when extra lines are appended.
    present.insert(key);
    auto it = values.find(key);
    if (it == values.end()) {
      if (droppedLegacyKey(key))
        continue;
      out += body;
      out += rec.ending;
      continue;
    }
    // The n-th line of a repeated key takes the n-th generated value. With two manifest_url lines
    // and three values, both lines are rewritten and the third is appended; with one value, the
    // second line is removed.
    std::size_t& done = written[key];
    if (done >= it->second.size())
      continue;  // the list became shorter
    if (done == 0 && describeKnown)
      writeDescription(key);
    const std::string& value = it->second[done++];
    // A line whose trimmed value already matches is written back byte for byte.
    if (TrimSpace(valuePart(body)) != value)
      body = replaceValue(body, value);
    out += body;
    out += rec.ending;
  }

  for (const auto& key : order) {
    const auto& all = values[key];
    std::size_t done = written[key];
    if (done >= all.size())
      continue;
    // If the file's last line had no ending, one is added so the appended key starts on its own
    // line. A BOM alone gets none.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r' && out != kBOM)
      out += newline;
    if (!present.contains(key) && describe)
      writeDescription(key);
    for (; done < all.size(); ++done) {
      out += key;
      out += '=';
      out += all[done];
      out += newline;
    }
    written[key] = done;
  }
  return out;
}

}  // namespace kestrune
