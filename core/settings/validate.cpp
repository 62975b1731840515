/*
 * Checks single settings values (colours, text styles, path lists, the launcher version) and, in
 * Settings::Validate, runs them all in a fixed order. The first failure is returned, prefixed with
 * the key the user wrote where one applies. The last step resolves every network address through
 * networkURLs and checks each one as an HTTP(S) URL.
 */
#include "core/settings/validate.h"

#include <cctype>

#include "core/base/format.h"
#include "core/base/patterns.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/platform/relative_path.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune {

// One leading "#" is dropped, then exactly six hex digits are required and upper-cased: " #a1b2c3
// " gives "A1B2C3", while "##abcdef" and "abc" fail.
std::optional<std::string> normalizeColor(std::string_view text) {
  std::string s = TrimSpace(text);
  if (!s.empty() && s[0] == '#')
    s.erase(0, 1);
  if (s.size() != 6)
    return std::nullopt;
  for (char& c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

Result<std::string> HexColor::canonical() const {
  if (auto c = normalizeColor(value))
    return *c;
  return Fail(Error(kColorMessage));
}

// Trimmed and ASCII lower-cased, so " Bold " and "bold" compare equal everywhere the weight is
// used.
std::string VisualStyle::weightName() const {
  return LowerASCII(TrimSpace(Weight));
}

// Anything other than bold or semibold, including empty, maps to 400; Validate is what rejects
// unknown names.
int VisualStyle::FontWeight() const {
  std::string w = weightName();
  if (w == "bold")
    return 700;
  if (w == "semibold")
    return 600;
  return 400;
}

// Produces "COLOR;Font;Size[;weight]": colour "#ff0000", font " Arial ", size 12 and weight "Bold"
// give "FF0000;Arial;12;bold". An invalid colour leaves the first field empty, and an empty weight
// drops the fourth field.
std::string VisualStyle::String() const {
  std::string out = normalizeColor(Color).value_or("");
  out += ';';
  out += TrimSpace(Font);
  out += ';';
  out += std::to_string(Size);
  if (std::string w = weightName(); !w.empty()) {
    out += ';';
    out += w;
  }
  return out;
}

namespace {

// U+0000..U+001F and U+007F..U+009F.
bool hasControlCharacter(std::string_view utf8) {
  // The test runs on the widened characters rather than on bytes, so the C1 range U+0080..U+009F,
  // which takes two bytes in UTF-8, is found too.
  for (wchar_t c : Widen(utf8)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return true;
  }
  return false;
}

}  // namespace

Status VisualStyle::Validate() const {
  if (!normalizeColor(Color))
    return Fail(Error(kColorMessage));
  std::string font = TrimSpace(Font);
  // The length is counted in UTF-16 units; a ";" in the font is refused because String uses ";" to
  // separate its fields.
  if (font.empty() || Utf16Length(font) > 31 || font.find(';') != std::string::npos ||
      hasControlCharacter(font)) {
    return Fail(Error("шрифт: непустое имя до 31 символа без ; и управляющих символов"));
  }
  // Both ends of the size range are inclusive.
  if (Size < 6 || Size > 96)
    return Fail(Error("размер шрифта: целое число от 6 до 96"));
  std::string w = weightName();
  if (!w.empty() && w != "bold" && w != "semibold") {
    return Fail(Error("начертание: bold, semibold или пустое значение"));
  }
  return {};
}

Status validateKeepExistingFiles(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    // Elements are tested untrimmed, and the explicit length puts NUL into the refused set.
    if (p.find_first_of(std::string_view(",;\r\n\0", 5)) != std::string::npos) {
      return Fail(
          Error("keep_existing_files: перечисляйте пути в одной строке только через ; "
                "(запятые не поддерживаются)"));
    }
  }
  return {};
}

Status ValidateManagedPaths(const std::vector<std::string>& patterns) {
  for (const auto& raw : patterns) {
    // Backslashes become "/" first, so "data\\..\\x" is checked as "data/../x" and "\\server" as
    // "/server".
    std::string p = ForwardSlashes(TrimSpace(raw));
    // Any ":" is refused, which covers both "C:x" and a stream suffix such as "a:b".
    bool bad = p.empty() || p.front() == '/' || p.find(':') != std::string::npos ||
               p.find('\0') != std::string::npos;
    // The "<=" bound also examines the last element. Each element is trimmed, so " .. " is refused
    // as well, while "..." passes.
    for (std::size_t at = 0; !bad && at <= p.size();) {
      std::size_t slash = p.find('/', at);
      if (slash == std::string::npos)
        slash = p.size();
      bad = TrimSpace(std::string_view(p).substr(at, slash - at)) == "..";
      at = slash + 1;
    }
    if (bad) {
      return Failf("managed_paths: только пути внутри папки клиента, без .. и без диска: %s", raw);
    }
  }
  return {};
}

namespace {

bool validVersion(std::string_view v) {
  // At most 64 characters of ASCII letters, digits, ".", "-" and "_".
  if (v.size() > 64)
    return false;
  for (char c : v) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status Settings::Validate() const {
  if (auto ok = validateKeepExistingFiles(Packer.OptionalFiles); !ok)
    return ok;
  if (auto ok = ValidateManagedPaths(Update.ManagedPaths); !ok)
    return ok;
  // Language must be the automatic value or one of the supported codes.
  if (Language != kAutoLanguage && !IsSupportedLanguage(Language)) {
    return Failf("language: auto, ru, en, uk, es, pt, el");
  }
  if (!validVersion(SelfUpdate.Version)) {
    return Failf(
        "launcher_version: от 1 до 64 символов A–Z, a–z, 0–9, точки, дефисы и "
        "подчёркивания");
  }
  const std::pair<const char*, const VisualStyle*> styles[] = {
      {"accent.vis", &Theme.Accent},
      {"buttons.vis", &Theme.Buttons},
      {"attention_title.vis", &Theme.AttentionTitle},
      {"attention_text.vis", &Theme.AttentionText},
      {"subtitle.vis", &Theme.Subtitle},
      {"news_title.vis", &Theme.NewsTitle},
      {"news_text.vis", &Theme.NewsText},
  };
  // A style failure reads, for example, "accent.vis: размер шрифта: ...".
  for (const auto& [key, style] : styles) {
    if (auto ok = style->Validate(); !ok)
      return Failf("%s: %w", key, ok.error());
  }
  const auto& c = Theme.Controls;
  const std::pair<const char*, const HexColor*> colors[] = {
      {"top_buttons_color", &c.TopButtons},
      {"play_button_color", &c.PlayButton},
      {"update_button_color", &c.UpdateButton},
      {"language_border_color", &c.LanguageBorder},
      {"button_hover_color", &c.ButtonHover},
      {"top_buttons_hover_color", &c.TopButtonsHover},
      {"language_arrow_hover_color", &c.LanguageArrowHover},
  };
  for (const auto& [key, color] : colors) {
    if (auto ok = color->canonical(); !ok)
      return Failf("%s: %w", key, ok.error());
  }
  for (const std::string* p :
       {&Client.Directory, &Client.Executable, &Packer.ClientDirectory, &Packer.OutputDirectory,
        &Packer.ManifestPath, &Update.CacheDirectory}) {
    if (TrimSpace(*p).empty())
      return Failf("пути в конфиге не могут быть пустыми");
  }
  if (auto ok = SafeRelative(Client.Executable); !ok) {
    return Failf("client.executable: %w", ok.error());
  }
  // Each number is named by the key the user wrote, with its own range.
  struct bounded {
    const char* key;
    std::int64_t value, lo, hi;
  };
  // Every range is inclusive; pack_threads alone may be 0.
  const bounded numbers[] = {
      {"download_threads", Update.Threads, 1, 32},
      {"check_threads", Update.HashThreads, 1, 32},
      {"pack_threads", Packer.Threads, 0, 32},
      {"upload_threads", Packer.UploadThreads, 1, 16},
      {"compression_level", Packer.Compression, 0, 9},
      {"retries", Update.Retries, 0, 10},
      {"timeout_seconds", Update.TimeoutSeconds, 5, 3600},
      {"prune_keep_lists", Packer.PruneKeepLists, 1, 1000},
      {"prune_grace_days", Packer.PruneGraceDays, 0, 3650},
  };
  for (const auto& n : numbers) {
    if (n.value < n.lo || n.value > n.hi) {
      return Failf("%s: допустимо от %d до %d", n.key, n.lo, n.hi);
    }
  }
  if (Packer.ArchiveLayout != "content" && Packer.ArchiveLayout != "path")
    return Failf("archive_layout: допустимо content или path");
  // networkURLs validates Hosts and expands every template; a failure there stops validation
  // before the settings addresses are checked.
  auto urls = networkURLs();
  if (!urls)
    return Fail(urls.error());
  // normalizeBootstrapURLs fails on an empty list, so it runs only when settings addresses are
  // configured.
  if (!Launcher.SettingsURLs.empty()) {
    if (auto ok = normalizeBootstrapURLs(Launcher.SettingsURLs); !ok)
      return Fail(ok.error());
  }
  for (const auto& u : *urls) {
    // Unset links are empty strings in the list and are skipped here.
    if (u.empty())
      continue;
    if (auto ok = HTTPURL(u); !ok)
      return Fail(ok.error());
  }
  return {};
}

}  // namespace kestrune
