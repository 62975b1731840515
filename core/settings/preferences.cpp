#include "core/settings/preferences.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/settings/config_reader.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

// Keys a preferences file may hold. The first three are accepted from older
// files and have no effect.
constexpr std::string_view kPreferenceKeys[] = {
    "format_version",   "config_version", "launcher_version", "language",        "client_directory",
    "download_threads", "check_threads",  "keep_archives",    "use_check_cache", kDownloadLimitKey,
};

bool preferenceKey(std::string_view key) {
  return std::find(std::begin(kPreferenceKeys), std::end(kPreferenceKeys), key) !=
         std::end(kPreferenceKeys);
}

// Refuses a known key that is not a preference: the parser has already
// refused unknown ones with its own message.
Status checkPreferenceKeys(std::string_view text) {
  // A byte-order mark (which the parser also ignores) is not part of the
  // first key.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  for (std::size_t at = 0; at < text.size();) {
    auto [end, next] = ConfigLineAt(text, at);
    std::string line = TrimSpace(text.substr(at, end - at));
    at = next;
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    std::string key = LowerASCII(TrimSpace(std::string_view(line).substr(0, line.find('='))));
    if (!preferenceKey(key))
      return Failf("неподдерживаемая личная настройка");
  }
  return {};
}

// The speed limit is the player's alone and no key of the configuration
// format: its lines are taken out of the text (left empty, so the parser's
// line numbers stay) and read here. The last one counts, as for other keys.
Result<std::int64_t> takeDownloadLimit(std::string& text) {
  std::int64_t limit = 0;
  std::size_t at = 0;
  for (int line = 1; at < text.size(); ++line) {
    auto [end, next] = ConfigLineAt(text, at);
    std::string_view raw = std::string_view(text).substr(at, end - at);
    if (line == 1 && raw.starts_with("\xEF\xBB\xBF"))
      raw.remove_prefix(3);
    std::string trimmed = TrimSpace(raw);
    std::size_t eq = trimmed.find('=');
    if (eq != std::string::npos &&
        LowerASCII(TrimSpace(std::string_view(trimmed).substr(0, eq))) == kDownloadLimitKey) {
      std::string value = TrimSpace(std::string_view(trimmed).substr(eq + 1));
      std::int64_t n = 0;
      bool ok = !value.empty() && value.size() <= 9;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        n = ok ? n * 10 + (c - '0') : 0;
      }
      if (!ok)
        return Failf("строка %d (%s): неверное значение", line, kDownloadLimitKey);
      if (n > kMaxDownloadLimitMiB)
        return Failf("%s: допустимо от %d до %d", kDownloadLimitKey, 0, kMaxDownloadLimitMiB);
      limit = n * kBytesPerMiB;
      text.erase(at, end - at);
      next -= end - at;
    }
    at = next;
  }
  return limit;
}

}  // namespace

Status loadPreferences(Settings& s) {
  auto data = readConfigFile(PathFromText(s.File));
  if (!data) {
    if (data.error().Is(Errc::kNotFound))
      return {};
    return Fail(data.error());
  }
  std::string text = *data;
  auto limit = takeDownloadLimit(text);
  if (!limit)
    return Fail(limit.error());
  // A file that held only the speed limit has no other preference left:
  // the others take their defaults (the parser refuses an empty file).
  const bool onlyLimit = *limit > 0 && TrimSpace(text).empty();
  auto stored = onlyLimit ? Result<Settings>(Defaults()) : parseConfig(s.File, text, false);
  if (!stored)
    return Fail(stored.error());
  if (auto ok = checkPreferenceKeys(text); !ok)
    return ok;
  s.Language = stored->Language;
  s.Client.Directory = stored->Client.Directory;
  s.Update.Threads = stored->Update.Threads;
  s.Update.HashThreads = stored->Update.HashThreads;
  s.Update.KeepArchives = stored->Update.KeepArchives;
  s.Update.UseCheckCache = stored->Update.UseCheckCache;
  s.Update.LimitRate = *limit;
  return {};
}

Result<std::string> renderPreferences(const Settings& s) {
  if (auto ok = s.Validate(); !ok)
    return Fail(ok.error());
  if (s.Client.Directory.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Failf("неверный путь клиента");
  }
  if (s.Update.LimitRate < 0 || s.Update.LimitRate > kMaxDownloadLimitMiB * kBytesPerMiB ||
      s.Update.LimitRate % kBytesPerMiB != 0) {
    return Failf("%s: допустимо от %d до %d", kDownloadLimitKey, 0, kMaxDownloadLimitMiB);
  }
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string limit;
  if (s.Update.LimitRate > 0)
    limit = Format("%s=%d\n", kDownloadLimitKey, s.Update.LimitRate / kBytesPerMiB);
  return Format(
      "language=%s\nclient_directory=%s\ndownload_threads=%d\ncheck_threads=%d\n"
      "keep_archives=%s\nuse_check_cache=%s\n%s",
      s.Language, s.Client.Directory, s.Update.Threads, s.Update.HashThreads,
      flag(s.Update.KeepArchives), flag(s.Update.UseCheckCache), limit);
}

Status savePreferences(const Settings& s) {
  auto text = renderPreferences(s);
  if (!text)
    return Fail(text.error());
  return atomicWrite(PathFromText(s.File), *text, kModePrivate, AtomicReplace);
}

}  // namespace kestrune
