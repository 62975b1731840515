/*
 * Builds the key table that binds each configuration key to a field of one Settings value, and
 * stores values through it. configBindings first completes the language maps, then appends fixed
 * rows, per-language text rows and eleven rows per publish target, each pointing into that
 * Settings. storeConfigValue converts a value by the row's kind and writes through the pointer,
 * and describeValueError words its failures.
 */
#include "core/settings/config_bindings.h"

#include <limits>

#include "core/base/format.h"
#include "core/settings/config_reader.h"
#include "core/settings/urls.h"
#include "core/settings/validate.h"

namespace kestrune {

// Only address lists and semicolon lists may repeat; the reader rejects any other kind on its
// second occurrence.
bool repeatableKind(ConfigKind kind) {
  return kind == ConfigKind::kAddressList || kind == ConfigKind::kSemicolonList;
}

// A function-local static, built on the first call and shared by every later caller.
const std::vector<linkButton>& linkButtons() {
  static const std::vector<linkButton> buttons = {
      {"registration", "Регистрация"}, {"account", "Личный Кабинет"},
      {"community", "Сообщество"},     {"telegram", "Телеграм"},
      {"support", "Поддержка"},        {"discord_support", "Discord Поддержка"},
  };
  return buttons;
}

namespace {

// Fills what a language map lacks, so that every language has a row to bind.
void completeLanguageMaps(Settings& s) {
  // Defaults() is built once for all languages rather than once per lookup.
  const Settings defaults = Defaults();
  // Taken before the loop, which itself inserts into Notices; checked inside the loop, the map
  // would look non-empty after the first language and later languages would get empty records.
  bool noNotices = s.Notices.empty();
  for (std::string_view lang : kSupportedLanguages) {
    std::string code(lang);
    if (!s.LinkTexts.contains(code))
      s.LinkTexts[code] = defaults.LinkTexts.at(code);
    if (!s.Texts.contains(code))
      s.Texts[code] = defaults.Texts.at(code);
    if (!s.Notices.contains(code)) {
      s.Notices[code] = noNotices ? defaults.Notices.at(code) : News{};
    }
  }
}

}  // namespace

std::vector<configBinding> configBindings(Settings& s) {
  // Must run first: the per-language loop below dereferences find(lang) on all three maps and
  // needs every supported language present.
  completeLanguageMaps(s);
  using K = ConfigKind;
  std::vector<configBinding> t;
  t.reserve(kFixedConfigRows + kRowsPerTarget * s.Packer.Targets.size());
  auto add = [&](std::string key, K kind, configBinding::Field field, bool adminOnly = false) {
    t.push_back({std::move(key), kind, field, adminOnly});
  };

  // Each row stores the field's address, so the kind chosen here must match the pointer type:
  // storeConfigValue reads it back with std::get, which throws std::bad_variant_access on a
  // mismatch.
  add("hosts", K::kHostList, &s.Hosts);
  add("launcher_version", K::kText, &s.SelfUpdate.Version);
  add("language", K::kText, &s.Language);
  add("title", K::kText, &s.Title);
  add("launcher_url", K::kAddressList, &s.SelfUpdate.URLs);
  add("launcher_sha256", K::kText, &s.SelfUpdate.SHA256);
  add("launcher_size", K::kInteger, &s.SelfUpdate.Size);
  add("client_directory", K::kText, &s.Client.Directory);
  add("client_executable", K::kText, &s.Client.Executable);
  add("client_arguments", K::kText, &s.Client.Arguments);
  add("close_launcher_after_start", K::kFlag, &s.Client.CloseOnLaunch);
  add("manifest_url", K::kAddressList, &s.Update.ManifestURLs);
  add("archive_url", K::kAddressList, &s.Update.ArchiveURLs);
  add("http_fallback", K::kFlag, &s.Update.HTTPFallback);
  add("download_threads", K::kInteger, &s.Update.Threads);
  add("check_threads", K::kInteger, &s.Update.HashThreads);
  add("retries", K::kInteger, &s.Update.Retries);
  add("timeout_seconds", K::kInteger, &s.Update.TimeoutSeconds);
  add("keep_archives", K::kFlag, &s.Update.KeepArchives);
  add("check_on_start", K::kFlag, &s.Update.AutoCheck);
  add("use_check_cache", K::kFlag, &s.Update.UseCheckCache);
  add("keep_existing_files", K::kDelimitedPaths, &s.Packer.OptionalFiles);
  add(kManagedPathsKey, K::kSemicolonList, &s.Update.ManagedPaths);
  add("registration.url", K::kText, &s.Links.Registration);
  add("community.url", K::kText, &s.Links.Community);
  add("account.url", K::kText, &s.Links.Account);
  add("telegram.url", K::kText, &s.Links.Telegram);
  add("support.url", K::kText, &s.Links.Support);
  add("discord_support.url", K::kText, &s.Links.DiscordSupport);
  add("background_url", K::kAddressList, &s.Theme.BackgroundURLs);

  constexpr bool A = true;
  add("pack_client_directory", K::kText, &s.Packer.ClientDirectory, A);
  add("pack_output_directory", K::kText, &s.Packer.OutputDirectory, A);
  add("pack_manifest_path", K::kText, &s.Packer.ManifestPath, A);
  add("pack_threads", K::kInteger, &s.Packer.Threads, A);
  add("compression_level", K::kInteger, &s.Packer.Compression, A);
  add("skip_unchanged", K::kFlag, &s.Packer.SkipUnchanged, A);
  add("verify_unchanged", K::kFlag, &s.Packer.VerifyUnchanged, A);
  add("ignore_extension", K::kSemicolonList, &s.Packer.IgnoreExtensions, A);
  add("ignore_path", K::kSemicolonList, &s.Packer.IgnorePaths, A);
  add("upload_after_pack", K::kFlag, &s.Packer.UploadAfterPack, A);
  add("upload_threads", K::kInteger, &s.Packer.UploadThreads, A);
  add("archive_layout", K::kText, &s.Packer.ArchiveLayout, A);
  add("chunk_store", K::kFlag, &s.Packer.ChunkStore, A);
  add("prune_keep_lists", K::kInteger, &s.Packer.PruneKeepLists, A);
  add("prune_grace_days", K::kInteger, &s.Packer.PruneGraceDays, A);
  add("cache_directory", K::kText, &s.Update.CacheDirectory, A);
  add("legacy_archive_pattern", K::kText, &s.Update.LegacyArchivePattern, A);
  add("settings_url", K::kAddressList, &s.Launcher.SettingsURLs, A);
  add("launcher_template", K::kText, &s.Launcher.Template, A);
  add("launcher_output", K::kText, &s.Launcher.Output, A);
  add("public_settings_path", K::kText, &s.Launcher.PublicSettingsPath, A);
  add("launcher_icon_png", K::kText, &s.Launcher.IconPNG, A);

  auto& th = s.Theme;
  add("accent.vis", K::kStyle, &th.Accent);
  add("buttons.vis", K::kStyle, &th.Buttons);
  add("attention_title.vis", K::kStyle, &th.AttentionTitle);
  add("attention_text.vis", K::kStyle, &th.AttentionText);
  add("subtitle.vis", K::kStyle, &th.Subtitle);
  add("news_title.vis", K::kStyle, &th.NewsTitle);
  add("news_text.vis", K::kStyle, &th.NewsText);

  auto& c = th.Controls;
  add("top_buttons_color", K::kColor, &c.TopButtons);
  add("play_button_color", K::kColor, &c.PlayButton);
  add("update_button_color", K::kColor, &c.UpdateButton);
  add("language_border_color", K::kColor, &c.LanguageBorder);
  add("button_hover_color", K::kColor, &c.ButtonHover);
  add("top_buttons_hover_color", K::kColor, &c.TopButtonsHover);
  add("language_arrow_hover_color", K::kColor, &c.LanguageArrowHover);

  for (std::string_view lang : kSupportedLanguages) {
    // L is a dot followed by the language code, giving keys such as registration.<code> for every
    // row in this loop.
    std::string L(1, '.');
    L += lang;
    LinkText& links = s.LinkTexts.find(lang)->second;
    LauncherText& texts = s.Texts.find(lang)->second;
    News& notice = s.Notices.find(lang)->second;
    add("registration" + L, K::kText, &links.Registration);
    add("account" + L, K::kText, &links.Account);
    add("community" + L, K::kText, &links.Community);
    add("telegram" + L, K::kText, &links.Telegram);
    add("support" + L, K::kText, &links.Support);
    add("discord_support" + L, K::kText, &links.DiscordSupport);
    add("subtitle" + L, K::kText, &texts.Subtitle);
    add("news_title" + L, K::kText, &texts.NewsTitle);
    add("news_text" + L, K::kText, &texts.NewsText);
    add("attention_title" + L, K::kText, &notice.Title);
    add("attention_text" + L, K::kText, &notice.Text);
  }

  // Keys number targets from 1, so index 0 yields the prefix ftp.1. and index 4 yields ftp.5.; the
  // reader sizes Targets to the highest number it saw before building this table.
  for (std::size_t i = 0; i < s.Packer.Targets.size(); ++i) {
    Target& target = s.Packer.Targets[i];
    std::string p = "ftp.";
    p += std::to_string(i + 1);
    p += '.';
    add(p + "name", K::kText, &target.Name, A);
    add(p + "enabled", K::kFlag, &target.Enabled, A);
    add(p + "protocol", K::kText, &target.Protocol, A);
    add(p + "host", K::kText, &target.Host, A);
    add(p + "port", K::kInteger, &target.Port, A);
    add(p + "user", K::kText, &target.User, A);
    add(p + "password_environment_variable", K::kText, &target.PasswordEnv, A);
    add(p + "private_key_file", K::kText, &target.PrivateKey, A);
    add(p + "host_key_sha256", K::kText, &target.HostKey, A);
    add(p + "remote_archive_directory", K::kText, &target.RemoteDirectory, A);
    add(p + "remote_manifest_path", K::kText, &target.RemoteManifest, A);
  }
  return t;
}

// Exactly two dots are required, so ftp.1 and ftp.1.host.x both give kParts, as does a key with no
// dot at all. The text before the first dot is not checked here. An empty name after the second
// dot passes and is left to the key lookup.
targetKeyFault parseTargetKey(std::string_view key, int& number) {
  std::size_t dot1 = key.find('.');
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : key.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || key.find('.', dot2 + 1) != std::string_view::npos) {
    return targetKeyFault::kParts;
  }
  std::string_view digits = key.substr(dot1 + 1, dot2 - dot1 - 1);
  // At most two digits bounds v to 99 before the range test, so the accumulation cannot overflow;
  // the leading-zero test rejects 0, 05 and 07 alike.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0')
    return targetKeyFault::kNumber;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return targetKeyFault::kNumber;
    v = v * 10 + (c - '0');
  }
  // Trace: ftp.12.host gives digits 12, v = 1*10 + 2 = 12, inside 1..kMaxTargets, so number
  // becomes 12; ftp.40.host gives kNumber. number is written only on success.
  if (v < 1 || v > kMaxTargets)
    return targetKeyFault::kNumber;
  number = v;
  return targetKeyFault::kNone;
}

// Accepts one optional sign followed by at least one decimal digit, with no spaces or other
// characters; a bare sign or empty text fails. Leading zeros are allowed, so 007 gives 7. out is
// written only on success.
bool parseConfigInteger(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return false;
  // Accumulate towards the negative side, which holds the larger magnitude.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    int d = c - '0';
    // Rejects the digit when v*10 - d would fall below kMin. Because C++ division truncates
    // towards zero, (kMin + d) / 10 is the smallest v that still fits; this is what lets
    // -9223372036854775808 parse.
    if (v < (kMin + d) / 10)
      return false;
    v = v * 10 - d;
  }
  // A positive text equal in magnitude to kMin has no positive counterpart: 9223372036854775808
  // reaches kMin and fails here, while 9223372036854775807 accumulates to its negative and is
  // negated back.
  if (!negative) {
    if (v == kMin)
      return false;
    v = -v;
  }
  out = v;
  return true;
}

// Matching is exact and case-sensitive against the listed spellings, so yes, on, tRUE or a value
// with surrounding spaces fails, and out is left unchanged.
bool parseConfigFlag(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t)
      return out = true, true;
  }
  for (auto f : kFalse) {
    if (text == f)
      return out = false, true;
  }
  return false;
}

// Scalar kinds and the host and path kinds replace the field outright. Only the address and
// semicolon lists append, and they are cleared on the key's first occurrence so the file's values
// replace the defaults rather than adding to them.
Status storeConfigValue(const configBinding& row, std::string_view value, bool first) {
  switch (row.kind) {
    case ConfigKind::kText:
      *std::get<std::string*>(row.value) = std::string(value);
      return {};
    case ConfigKind::kInteger: {
      std::int64_t v = 0;
      if (!parseConfigInteger(value, v))
        return Failf("неверное значение");
      *std::get<std::int64_t*>(row.value) = v;
      return {};
    }
    case ConfigKind::kFlag: {
      bool v = false;
      if (!parseConfigFlag(value, v))
        return Failf("неверное значение");
      *std::get<bool*>(row.value) = v;
      return {};
    }
    case ConfigKind::kAddressList: {
      auto& list = *std::get<std::vector<std::string>*>(row.value);
      // Clearing only on the first occurrence lets later lines of the same key accumulate.
      if (first)
        list.clear();
      // An empty value still counts as the first occurrence, so a lone manifest_url= leaves the
      // list empty rather than at its defaults.
      if (!value.empty())
        list.emplace_back(value);
      return {};
    }
    case ConfigKind::kSemicolonList: {
      auto& list = *std::get<std::vector<std::string>*>(row.value);
      if (first)
        list.clear();
      // Pieces are split at semicolons and line breaks, trimmed, and empty pieces dropped, so
      // a;;b; adds a and b.
      for (auto& piece : SplitIgnoreList(value))
        list.push_back(std::move(piece));
      return {};
    }
    case ConfigKind::kHostList: {
      auto hosts = SplitHosts(value);
      // Validation comes before assignment, so a refused host line leaves the field as it was.
      if (auto ok = validateHosts(hosts); !ok)
        return ok;
      *std::get<std::vector<std::string>*>(row.value) = std::move(hosts);
      return {};
    }
    case ConfigKind::kDelimitedPaths: {
      auto paths = SplitKeepExistingFiles(value);
      if (auto ok = validateKeepExistingFiles(paths); !ok)
        return ok;
      *std::get<std::vector<std::string>*>(row.value) = std::move(paths);
      return {};
    }
    case ConfigKind::kStyle: {
      auto style = parseVisualStyle(value);
      if (!style)
        return Fail(style.error());
      *std::get<VisualStyle*>(row.value) = std::move(*style);
      return {};
    }
    case ConfigKind::kColor: {
      // The field is replaced only with the canonical form; a refused colour leaves the previous
      // value.
      auto color = HexColor{std::string(value)}.canonical();
      if (!color)
        return Fail(color.error());
      std::get<HexColor*>(row.value)->value = std::move(*color);
      return {};
    }
  }
  return {};
}

Error describeValueError(std::string_view where, const configBinding& row, const Error& inner) {
  switch (row.kind) {
    case ConfigKind::kInteger:
    case ConfigKind::kFlag:
      return Errorf("%s (%s): неверное значение", where, row.key);
    case ConfigKind::kHostList:
    case ConfigKind::kDelimitedPaths:
      return Errorf("%s: %w", where, inner);
    default:
      return Errorf("%s (%s): %w", where, row.key, inner);
  }
}

}  // namespace kestrune
