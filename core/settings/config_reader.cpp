/*
 * Parses a configuration file's text into Settings in two passes. The first pass splits lines,
 * skips blanks and comments, and checks key=value syntax and ftp.<N> keys, noting the highest
 * target number. The second sizes the target list, builds the key table plus rows for older keys,
 * and stores each value while recording which keys appeared. Older keys are then mapped onto
 * current fields, and the result is validated; an admin file also gets the list of keys it
 * omitted.
 */
#include "core/settings/config_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/platform/relative_path.h"
#include "core/settings/config_bindings.h"
#include "core/settings/urls.h"
#include "core/settings/validate.h"

namespace kestrune {

namespace {

// Trims each piece and drops empty ones, so repeated or trailing separators and CRLF pairs leave
// no empty elements; start <= size lets the piece after the last separator be taken.
std::vector<std::string> splitTrimmed(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string piece = TrimSpace(text.substr(start, end - start));
    if (!piece.empty())
      out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

// One accepted "key=value" line.
struct line {
  std::string key;
  std::string value;
  int n = 0;
};

// Values of older keys, collected while reading and applied at the end.
struct legacyValues {
  // registration_url ... discord_support_url, in Links key order.
  std::string urls[6];
  // accent_vis ... news_text_vis, in .vis key order.
  VisualStyle styles[7];
  // Starts at 1, so a file without format_version passes the version check in parseConfig.
  std::int64_t formatVersion = 1;
  std::string configVersion;
  std::vector<std::string> keepExistingFile;
  // accent_color, attention_title_color, attention_text_color.
  std::string colors[3];
  // subtitle, news_title, news_text.
  std::string texts[3];
};

constexpr std::string_view kLegacyURLKeys[6] = {"registration_url", "community_url",
                                                "account_url",      "telegram_url",
                                                "support_url",      "discord_support_url"};
constexpr std::string_view kURLKeys[6] = {"registration.url", "community.url",
                                          "account.url",      "telegram.url",
                                          "support.url",      "discord_support.url"};
constexpr std::string_view kStylePrefixes[7] = {"accent",         "buttons",  "attention_title",
                                                "attention_text", "subtitle", "news_title",
                                                "news_text"};
constexpr std::string_view kLegacyColorKeys[3] = {"accent_color", "attention_title_color",
                                                  "attention_text_color"};
// The styles the legacy colours belong to, as indexes into kStylePrefixes.
constexpr int kLegacyColorStyle[3] = {0, 2, 3};
constexpr std::string_view kLegacyTextKeys[3] = {"subtitle", "news_title", "news_text"};

// The rows point into v, so v must outlive them. They carry adminOnly false, so public files
// accept them too. keep_existing_file is an address list, so it may repeat with one path per line.
std::vector<configBinding> legacyBindings(legacyValues& v) {
  std::vector<configBinding> rows;
  for (int i = 0; i < 6; ++i) {
    rows.push_back({std::string(kLegacyURLKeys[i]), ConfigKind::kText, &v.urls[i]});
  }
  for (int i = 0; i < 7; ++i) {
    rows.push_back({std::string(kStylePrefixes[i]) + "_vis", ConfigKind::kStyle, &v.styles[i]});
  }
  rows.push_back({"format_version", ConfigKind::kInteger, &v.formatVersion});
  rows.push_back({"config_version", ConfigKind::kText, &v.configVersion});
  rows.push_back({"keep_existing_file", ConfigKind::kAddressList, &v.keepExistingFile});
  for (int i = 0; i < 3; ++i) {
    rows.push_back({std::string(kLegacyColorKeys[i]), ConfigKind::kText, &v.colors[i]});
  }
  for (int i = 0; i < 3; ++i) {
    rows.push_back({std::string(kLegacyTextKeys[i]), ConfigKind::kText, &v.texts[i]});
  }
  return rows;
}

VisualStyle* styleField(Settings& s, int i) {
  VisualStyle* styles[7] = {&s.Theme.Accent,        &s.Theme.Buttons,  &s.Theme.AttentionTitle,
                            &s.Theme.AttentionText, &s.Theme.Subtitle, &s.Theme.NewsTitle,
                            &s.Theme.NewsText};
  return styles[i];
}

std::string* linkField(Settings& s, int i) {
  std::string* links[6] = {&s.Links.Registration, &s.Links.Community, &s.Links.Account,
                           &s.Links.Telegram,     &s.Links.Support,   &s.Links.DiscordSupport};
  return links[i];
}

using seenSet = std::unordered_set<std::string>;

// Older files gave the subtitle and greeting once for all languages. Each
// language without its own key takes that text; a text still holding the
// Russian default becomes the language's own default instead, so an
// untouched old file shows every language its built-in greeting.
void applyLegacyLauncherTexts(Settings& s, const legacyValues& legacy, const seenSet& seen) {
  const Settings defaults = Defaults();
  const LauncherText& russian = defaults.Texts.at("ru");
  for (std::string_view lang : kSupportedLanguages) {
    std::string code(lang);
    LauncherText& text = s.Texts[code];
    const LauncherText& own = defaults.Texts.at(code);
    struct field {
      std::string LauncherText::*member;
    };
    const field fields[3] = {
        {&LauncherText::Subtitle}, {&LauncherText::NewsTitle}, {&LauncherText::NewsText}};
    for (int i = 0; i < 3; ++i) {
      std::string bare(kLegacyTextKeys[i]);
      // Applies only when the bare key was given and this language's own key, such as
      // subtitle.<code>, was not; the per-language key always wins.
      if (!seen.contains(bare) || seen.contains(bare + "." + code))
        continue;
      const std::string& value = legacy.texts[i];
      auto member = fields[i].member;
      // Compared field by field: an old text equal to the Russian default becomes this language's
      // default, and any other text is copied to every language unchanged.
      text.*member = value == russian.*member ? own.*member : value;
    }
  }
}

// Each older key applies only when its current counterpart was not given, so a file holding both
// keeps the current value.
void applyLegacyKeys(Settings& s, const legacyValues& legacy, seenSet& seen) {
  applyLegacyLauncherTexts(s, legacy, seen);
  for (int i = 0; i < 6; ++i) {
    std::string current(kURLKeys[i]);
    if (seen.contains(std::string(kLegacyURLKeys[i])) && !seen.contains(current)) {
      *linkField(s, i) = legacy.urls[i];
      // Marking the current key as seen keeps it out of MissingKeys; the colour, config_version
      // and keep_existing_file mappings below do not mark their current keys.
      seen.insert(current);
    }
  }
  for (int i = 0; i < 7; ++i) {
    std::string prefix(kStylePrefixes[i]);
    if (seen.contains(prefix + "_vis") && !seen.contains(prefix + ".vis")) {
      *styleField(s, i) = legacy.styles[i];
      seen.insert(prefix + ".vis");
    }
  }
  // Must run after the style loop: that loop marks prefix.vis as seen when an old _vis style was
  // given, so an old style for an element overrides the old colour for it.
  for (int i = 0; i < 3; ++i) {
    std::string prefix(kStylePrefixes[kLegacyColorStyle[i]]);
    if (!seen.contains(std::string(kLegacyColorKeys[i])) || seen.contains(prefix + ".vis")) {
      continue;
    }
    // An unusable old colour is dropped silently: the style keeps its default.
    if (auto color = normalizeColor(legacy.colors[i])) {
      styleField(s, kLegacyColorStyle[i])->Color = *color;
    }
  }
  if (!seen.contains("launcher_version") && seen.contains("config_version")) {
    s.SelfUpdate.Version = legacy.configVersion;
  }
  if (!seen.contains("keep_existing_files") && seen.contains("keep_existing_file")) {
    s.Packer.OptionalFiles = legacy.keepExistingFile;
  }
}

}  // namespace

// Keeps path up to and including its last slash or backslash, cleaned by CleanWindowsPath. Without
// any separator, C:admin.cfg gives C:. and admin.cfg gives a single dot.
std::string configFolder(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    // "C:name" keeps its drive; a bare name lives in the current folder.
    if (path.size() >= 2 && path[1] == ':')
      return std::string(path.substr(0, 2)) + ".";
    return ".";
  }
  std::string folder(path.substr(0, cut + 1));
  return CleanWindowsPath(folder);
}

std::vector<std::string> SplitURLLines(std::string_view text) {
  return splitTrimmed(text, "\r\n");
}

std::vector<std::string> SplitIgnoreList(std::string_view text) {
  return splitTrimmed(text, ";\r\n");
}

std::vector<std::string> SplitKeepExistingFiles(std::string_view text) {
  return splitTrimmed(text, ";");
}

Result<VisualStyle> parseVisualStyle(std::string_view text) {
  // Splits at every semicolon without trimming or dropping empty parts. So #FF0000;Arial;12; has
  // four parts with an empty weight, and a fifth semicolon fails the count.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) {
    return Failf("ожидается цвет;шрифт;размер[;bold или semibold]");
  }
  VisualStyle style;
  if (!parseConfigInteger(TrimSpace(parts[2]), style.Size)) {
    return Failf("размер шрифта: целое число от 6 до 96");
  }
  style.Color = TrimSpace(parts[0]);
  style.Font = TrimSpace(parts[1]);
  if (parts.size() == 4)
    style.Weight = LowerASCII(TrimSpace(parts[3]));
  if (auto ok = style.Validate(); !ok)
    return Fail(ok.error());
  // The colour is normalized only after Validate has accepted the style, and the normalized form
  // is what is stored.
  style.Color = *normalizeColor(style.Color);
  return style;
}

// Returns where the line's content ends and where the next line starts; CRLF counts as one break,
// as does a lone CR or LF. For a, CR, LF, b read from 0 that is {1, 3}.
ConfigLineBounds ConfigLineAt(std::string_view data, std::size_t at) {
  std::size_t lf = data.find_first_of("\r\n", at);
  if (lf == std::string_view::npos)
    return {data.size(), data.size()};
  std::size_t next = lf + 1;
  if (data[lf] == '\r' && next < data.size() && data[next] == '\n')
    ++next;
  return {lf, next};
}

Result<Settings> parseConfig(std::string_view path, std::string_view data, bool isPublic) {
  // Oversize data, an embedded NUL and invalid UTF-8 all fail with the same message;
  // readConfigFile reads at most one byte past the limit, which is enough to trip the size test.
  if (data.size() > kMaxConfigBytes || data.find('\0') != std::string_view::npos ||
      !validUTF8(data)) {
    return Failf("%s", kConfigSizeMessage);
  }
  if (data.starts_with("\xEF\xBB\xBF"))
    data.remove_prefix(3);

  Settings s = Defaults();
  s.File = std::string(path);
  s.Base = configFolder(path);

  // First pass: syntax only, so that a malformed line anywhere is reported
  // before any unknown key.
  std::vector<line> lines;
  int highestTarget = 0;
  std::size_t at = 0;
  // n advances for every line, including skipped blank and comment lines, so messages give the
  // line's position in the file.
  for (int n = 1; at < data.size(); ++n) {
    auto [end, next] = ConfigLineAt(data, at);
    if (next - at > kMaxConfigLineBytes) {
      return Failf("ошибка чтения конфига: %w",
                   Errorf("строка %d длиннее %d байт", n, kMaxConfigLineBytes));
    }
    std::string text = TrimSpace(data.substr(at, end - at));
    at = next;
    // A comment must start the trimmed line with # or ;, so a # after a value stays part of the
    // value.
    if (text.empty() || text[0] == '#' || text[0] == ';')
      continue;
    std::size_t eq = text.find('=');
    if (eq == std::string::npos)
      return Failf("строка %d: ожидается ключ=значение", n);
    // Keys are trimmed and lowercased, while values are trimmed but keep their case. Only the
    // first = splits, so a value may itself contain =.
    line l{LowerASCII(TrimSpace(std::string_view(text).substr(0, eq))),
           TrimSpace(std::string_view(text).substr(eq + 1)), n};
    if (l.key.starts_with("ftp.")) {
      int number = 0;
      switch (parseTargetKey(l.key, number)) {
        case targetKeyFault::kParts:
          return Failf("строка %d: неверный параметр FTP", n);
        case targetKeyFault::kNumber:
          return Failf("строка %d: номер FTP должен быть 1–32", n);
        case targetKeyFault::kNone:
          break;
      }
      highestTarget = std::max(highestTarget, number);
    }
    lines.push_back(std::move(l));
  }
  if (lines.empty())
    return Failf("конфиг пуст");

  // Targets are created up to the highest number seen. A file naming only ftp.3 gets three
  // targets, and in an admin file the keys of default-constructed targets 1 and 2 are reported
  // missing.
  s.Packer.Targets.resize(static_cast<std::size_t>(highestTarget));
  legacyValues legacy;
  std::vector<configBinding> rows = configBindings(s);
  for (auto& row : legacyBindings(legacy))
    rows.push_back(std::move(row));
  // The map holds views of the rows' key strings, so rows must not change after this point;
  // emplace keeps the first row for a key given twice.
  std::unordered_map<std::string_view, const configBinding*> lookup;
  for (const auto& row : rows)
    lookup.emplace(row.key, &row);

  seenSet seen;
  for (const line& l : lines) {
    auto it = lookup.find(l.key);
    if (it == lookup.end()) {
      // Public files skip unknown keys but still reject admin-only ones below, using the same
      // message an admin file gets for an unknown key.
      if (isPublic)
        continue;
      return Failf("строка %d: недопустимый параметр %s", l.n, l.key);
    }
    const configBinding& row = *it->second;
    if (isPublic && row.adminOnly)
      return Failf("строка %d: недопустимый параметр %s", l.n, l.key);
    bool first = !seen.contains(l.key);
    if (!first && !repeatableKind(row.kind)) {
      return Failf("строка %d: параметр %s повторяется", l.n, l.key);
    }
    if (auto ok = storeConfigValue(row, l.value, first); !ok) {
      return Fail(describeValueError(Format("строка %d", l.n), row, ok.error()));
    }
    seen.insert(l.key);
  }

  applyLegacyKeys(s, legacy, seen);
  if (legacy.formatVersion != 1)
    return Failf("неподдерживаемый старый format_version");

  if (isPublic) {
    if (s.Update.ManifestURLs.empty())
      return Failf("в sets.cfg нужен %s", "manifest_url");
    if (s.Update.ArchiveURLs.empty())
      return Failf("в sets.cfg нужен %s", "archive_url");
    if (s.Client.Directory != "." && !SafeRelative(s.Client.Directory)) {
      return Failf("client_directory: ожидается путь внутри папки лаунчера");
    }
  }
  if (auto ok = s.Validate(); !ok)
    return Fail(ok.error());

  if (!isPublic) {
    // A fresh table without the legacy rows, so only current keys can be reported, in the table's
    // row order.
    for (const auto& row : configBindings(s)) {
      if (!seen.contains(row.key))
        s.MissingKeys.push_back(row.key);
    }
  }
  return s;
}

}  // namespace kestrune
