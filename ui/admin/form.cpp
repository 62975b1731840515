/*
 * Builds the administrator console's pages as lists of control specs, reads the shown page's
 * fields back into Settings, and keeps the patch file list and the server folder list in step with
 * their list boxes. AdminPage draws the shared tab header and then one page body chosen by
 * ConsoleState::page. ReadFields works out which page is on screen by probing for one control that
 * only that page has, then copies that page's fields alone into Settings. The file list is shared
 * through ConsoleState: LoadEntries fills entries, PopulateFiles maps visible rows to entry
 * indices in filtered, and ToggleForce edits through that map. The remaining helpers cover server
 * path arithmetic, admin.cfg reload, missing-key messages and ignore-list additions.
 */
#include "ui/admin/form.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "core/base/ascii.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/patch/packer.h"
#include "core/patch/secrets.h"
#include "core/platform/safe_paths.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/urls.h"
#include "ui/ids.h"
#include "ui/number.h"
#include "ui/paint_model.h"

namespace kestrune::ui::admin {
namespace {

constexpr const char* kReloadedText = "admin.cfg перезагружен с диска";
// The %w slot receives the LoadSettings error through Errorf in ReloadAdminSettings.
constexpr const char* kReloadFailed = "Не удалось перезагрузить admin.cfg: %w";
// Appended to kReloadedText when the password store cannot be read, so the reload still succeeds
// with a warning.
constexpr const char* kSecretsUnreadable = "; не удалось прочитать сохранённые пароли";
constexpr const char* kFileOutsideClient = "Выберите файл внутри папки клиента";
constexpr const char* kMissingHeader =
    "В admin.cfg отсутствуют параметры. Для неуказанных значений использованы начальные настройки:";
constexpr const char* kMissingHint = "Нажмите «Сохранить», чтобы записать полный admin.cfg.";
constexpr const char* kPasswordStoredText =
    "Пароль шифруется средствами Windows и сохраняется отдельно от admin.cfg.";
// The %s slot takes the target's PasswordEnv and %d its 1-based number, as PasswordSourceText
// passes them.
constexpr const char* kPasswordFromVariableText =
    "Пароль берётся из переменной окружения %s (ftp.%d.password_environment_variable). Пароль, "
    "сохранённый здесь, заменит её.";
constexpr const char* kPasswordOverVariableText =
    "Пароль из поля используется вместо переменной окружения %s "
    "(ftp.%d.password_environment_variable).";

// A separator goes in only once out holds text, so leading empty items vanish: {"", "a"} gives
// "a", while {"a", "", "b"} gives "a;;b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty())
      out += separator;
    out += item;
  }
  return out;
}

std::string lower(std::string_view text) {
  return LowerASCII(text);
}

void header(PageBuilder& b, int page) {
  // The server folder page belongs to the targets' tab, the signing key
  // page to the launcher's.
  int shown = page == kPageRemote ? kPageTargets : page == kPageKeys ? kPageLauncher : page;
  // The four tabs are 155 wide, placed 165 apart from x=30, so each gap is 10 pixels.
  const struct {
    int id;
    const char* caption;
    int page;
    int x;
  } tabs[] = {{kTabPack, "Упаковщик", kPagePack, 30},
              {kTabFiles, "Файлы патча", kPageFiles, 195},
              {kTabTargets, "FTP / SFTP", kPageTargets, 360},
              {kTabLauncher, "Лаунчер", kPageLauncher, 525}};
  // Only the tab whose page equals `shown` gets the "tab_active" style, so the remote folder page
  // highlights the servers tab.
  for (const auto& t : tabs)
    b.button(t.id, t.caption, t.page == shown ? "tab_active" : "tab", t.x, 78, 155, 36);
  // Preview and reload appear on every page, because header runs before each page body.
  b.button(kPreview, "Предпросмотр", "", 690, 78, 130, 36);
  b.button(kReloadAdmin, "Перезагрузить admin.cfg", "reload", 830, 78, 36, 36);
  // The 36-pixel reload button repeats its caption as a tooltip.
  b.last().tooltip = b.last().caption;
}

// Left-column positions are fixed; the right column's widths and the log box height grow with W
// and H, e.g. W=1200 makes the optional-files box 630 wide.
void packPage(PageBuilder& b, const Settings& s, const ConsoleState& st, int W, int H) {
  const PackerSettings& p = s.Packer;
  b.field(kClientDirectory, "Папка исходного клиента", p.ClientDirectory, 30, 148, 380);
  b.button(kBrowseClient, "Обзор", "", 420, 172, 80, 32);
  b.field(kOutputDirectory, "Куда упаковывать архивы", p.OutputDirectory, 30, 216, 380);
  b.button(kBrowseOutput, "Обзор", "", 420, 240, 80, 32);
  b.field(kManifestPath, "Путь к списку файлов link.csv", p.ManifestPath, 30, 284, 380);
  b.button(kBrowseManifest, "Обзор", "", 420, 308, 80, 32);
  // List settings are shown joined with ";" and are split back by SplitIgnoreList or
  // SplitKeepExistingFiles in ReadFields.
  b.field(kIgnoreExtensions, "Пропускать расширения (через ;)", join(p.IgnoreExtensions, ";"), 30,
          352, 470);
  b.label("Исключения: пути и маски (через ;)", 30, 420, 310, 22);
  b.button(kAddIgnoredFile, "Добавить файл", "", 360, 416, 140, 26);
  b.edit(kIgnorePaths, join(p.IgnorePaths, ";"), "multiline", 30, 446, 470, 64);
  // Numbers are shown as text and parsed back by readNumber, threads in 0–32 and compression in
  // 0–9.
  b.field(kPackThreads, "Потоки (0 — авто)", std::to_string(p.Threads), 30, 526, 220);
  b.field(kCompression, "Сжатие (0–9; 1 — быстро)", std::to_string(p.Compression), 270, 526, 230);
  b.check(kSkipUnchanged, "Пропускать неизменённые", p.SkipUnchanged, 30, 598, 270, 30);
  b.check(kUploadAfterPack, "Загрузить на сервер", p.UploadAfterPack, 310, 598, 190, 30);
  b.check(kVerifyUnchanged, "Глубокая проверка хешей", p.VerifyUnchanged, 540, 266, 300, 30);
  b.button(kPack, "Создать патч", "primary", 30, 646, 220, 44);
  b.button(kStopPack, "Остановить", "danger", 266, 646, 130, 44);
  b.button(kSavePack, "Сохранить", "", 408, 646, 92, 44);
  b.label("Сохранять существующие файлы (через ;)", 540, 310, W - 570, 22);
  b.edit(kOptionalFiles, join(p.OptionalFiles, ";"), "multiline", 540, 340, W - 570, 76);
  b.label("Журнал операций", 540, 438, W - 750, 22);
  // This box reflects ConsoleState rather than Settings, so ReadFields never reads it.
  b.check(kDetails, "Подробно", st.packLogDetails, W - 180, 433, 150, 30);
  b.logBox(540, 468, W - 570, H - 530);
}

// The filter box is built empty and the list starts with no rows; PopulateFiles fills the rows
// later.
void filesPage(PageBuilder& b, int W, int H) {
  b.label("Поиск по пути", 30, 145, W - 60, 22);
  b.edit(kFilter, "", "", 30, 170, W - 350, 32);
  b.button(kFind, "Найти", "", W - 304, 170, 120, 32);
  b.button(kReread, "Перечитать", "", W - 174, 170, 144, 32);
  b.label("force=1 — обновлять; force=0 — не заменять существующий файл, включая полную проверку.",
          30, 218, W - 60, 40);
  b.list(kFileList, 30, 266, W - 60, H - 390);
  b.button(kToggleForce, "Переключить force", "", 30, H - 105, 210, 40);
  b.button(kSaveManifest, "Сохранить link.csv", "primary", 256, H - 105, 210, 40);
  b.button(kOpenManifest, "Открыть в Блокноте", "", 482, H - 105, 220, 40);
}

void targetsPage(PageBuilder& b, const Settings& s, const ConsoleState& st, int W, int H) {
  b.label("Серверы публикации", 30, 146, 240, 22);
  b.list(kTargets, 30, 174, 240, H - 300);
  b.button(kAddTarget, "Добавить", "", 30, H - 105, 112, 40);
  b.button(kRemoveTarget, "Удалить", "", 154, H - 105, 116, 40);
  const auto& targets = s.Packer.Targets;
  // With no targets or an out-of-range selection only the hint and Save are built, so ReadFields
  // finds no kTargetName and copies no target fields.
  if (targets.empty() || st.target < 0 || st.target >= static_cast<int>(targets.size())) {
    b.label("Добавьте FTP, FTPS или SFTP сервер. Адреса берутся только из admin.cfg.", 300, 190,
            W - 340, 80);
    b.button(kSaveTargets, "Сохранить", "primary", 300, H - 105, 180, 40);
    return;
  }
  const Target& t = targets[st.target];
  // Width of the right column, e.g. W=1200 gives 476.
  const int V = W - 724;
  b.field(kTargetName, "Название", t.Name, 300, 146, 364);
  b.field(kTargetProtocol, "Протокол: ftp / ftps / sftp", t.Protocol, 694, 146, V);
  b.field(kTargetHost, "Хост", t.Host, 300, 214, 364);
  b.field(kTargetPort, "Порт", std::to_string(t.Port), 694, 214, V);
  b.field(kTargetUser, "Пользователь", t.User, 300, 282, 364);
  b.field(kTargetPassword, "Пароль (хранится в профиле Windows)", t.Password, 694, 282, V,
          "password");
  b.field(kTargetKey, "Приватный SSH-ключ (необязательно)", t.PrivateKey, 300, 350, 364);
  b.field(kTargetHostKey, "SFTP: отпечаток ключа SHA256:…", t.HostKey, 694, 350, V);
  b.field(kTargetDirectory, "Папка архивов на сервере", t.RemoteDirectory, 300, 418, 264);
  b.button(kBrowseRemote, "Обзор", "", 580, 442, 84, 32);
  b.field(kTargetManifest, "Полный путь link.csv на сервере", t.RemoteManifest, 694, 418, V);
  b.check(kTargetEnabled, "Сервер включён", t.Enabled, 300, 492, 230, 30);
  // Upload threads belongs to PackerSettings but is edited here, and ReadFields reads it in the
  // target branch.
  b.field(kUploadThreads, "Потоки публикации (1–16)", std::to_string(s.Packer.UploadThreads), 694,
          490, V);
  // The number is st.target + 1, so the first target is shown as ftp.1 in the password text.
  b.label(PasswordSourceText(t, st.target + 1), 300, 566, W - 330, 44);
  b.button(kPruneDryRun, "Показать лишние архивы", "", 300, H - 160, 250, 40);
  b.button(kPrune, "Удалить лишние архивы", "", 566, H - 160, 250, 40);
  b.button(kSaveTargets, "Сохранить", "primary", 300, H - 105, 150, 40);
  b.button(kTestTarget, "Проверить связь", "", 466, H - 105, 180, 40);
  b.button(kPublish, "Опубликовать патч", "", 662, H - 105, 204, 40);
  b.button(kStopPublish, "Остановить", "danger", 882, H - 105, 128, 40);
}

// The path field shows st.remotePath and the folder list is filled afterwards by PopulateRemote,
// one row per remoteItems entry.
void remotePage(PageBuilder& b, const ConsoleState& st, int W, int H) {
  b.field(kRemotePath, "Путь на сервере", st.remotePath, 30, 144, W - 350);
  b.button(kRemoteUp, "Вверх", "", W - 300, 168, 120, 32);
  b.button(kRemoteOpen, "Открыть", "", W - 164, 168, 134, 32);
  b.list(kRemoteFolders, 30, 224, W - 60, H - 348);
  b.button(kRemoteChoose, "Выбрать эту папку", "primary", 30, H - 105, 230, 40);
  b.button(kRemoteBack, "Назад", "", 276, H - 105, 140, 40);
  // Reuses the publish stop id on this page.
  b.button(kStopPublish, "Остановить", "danger", 432, H - 105, 160, 40);
}

// URL lists use listField and are split back by SplitURLLines; hosts are joined with ";" and split
// by SplitHosts.
void launcherPage(PageBuilder& b, const Settings& s, int W) {
  const auto& l = s.Launcher;
  b.listField(kSettingsURLs, "URL sets.cfg - по одному полному адресу на строку", l.SettingsURLs,
              30, 146, 480);
  b.field(kIconPNG, "Иконка EXE — PNG (рекомендуется 256×256)", l.IconPNG, 540, 146, W - 660);
  b.button(kBrowseIcon, "Обзор", "", W - 110, 170, 80, 32);
  b.field(kTemplate, "Шаблон лаунчера", l.Template, 30, 226, 480);
  b.field(kOutput, "Готовый EXE для игроков", l.Output, 540, 226, W - 570);
  b.field(kPublicSettings, "Куда сохранить публичный sets.cfg", l.PublicSettingsPath, 30, 290, 480);
  b.field(kReleaseVersion, "Версия EXE", s.SelfUpdate.Version, 540, 290, 130);
  b.field(kHosts, "Хосты для %s (через ;)", join(s.Hosts, ";"), 690, 290, W - 720);
  b.listField(kBackgroundURLs, "Фон PNG / JPG / WebP: URL или шаблон с %s", s.Theme.BackgroundURLs,
              30, 362, 480);
  b.listField(kReleaseURLs, "Обновление EXE: URL или шаблон с %s", s.SelfUpdate.URLs, 540, 362,
              W - 570);
  b.field(kRegistration, "Регистрация — URL", s.Links.Registration, 30, 442, 480);
  b.field(kCommunity, "Сообщество — URL", s.Links.Community, 540, 442, W - 570);
  b.field(kAccount, "Личный Кабинет — URL", s.Links.Account, 30, 506, 480);
  b.field(kTelegram, "Телеграм — URL", s.Links.Telegram, 540, 506, W - 570);
  b.field(kSupport, "Поддержка — URL", s.Links.Support, 30, 574, 480);
  b.field(kDiscordSupport, "Discord Поддержка — URL", s.Links.DiscordSupport, 540, 574, W - 570);
  b.button(kPrepareExe, "Подготовить EXE", "primary", 30, 646, 290, 44);
  b.button(kExportPublic, "Сохранить sets.cfg", "", 340, 646, 260, 44);
  b.button(kSaveLauncher, "Сохранить настройки", "", 620, 646, 240, 44);
  b.button(kKeys, "Ключ подписи…", "", 880, 646, W - 910, 44);
}

// The password field is always built empty, so a typed key password is held only by the control
// until the next rebuild.
void keysPage(PageBuilder& b, const ConsoleState& st, int W) {
  b.label(st.keyText, 30, 150, W - 60, 52);
  b.label(
      "Секретный ключ хранится в профиле Windows (защита данных Windows) и не попадает в admin.cfg "
      "и журналы. Упаковка, публикация и «Сохранить sets.cfg» подписывают link.csv и sets.cfg "
      "автоматически; «Подготовить EXE» записывает открытый ключ в лаунчер. Выгрузка сохраняет "
      "ключ в файл minisign, защищённый паролем, для резервной копии.",
      30, 210, W - 60, 84);
  b.field(kKeyPassword, "Пароль файла ключа (для выгрузки и загрузки)", "", 30, 310, 480,
          "password");
  b.button(kKeyGenerate, "Создать ключ", "primary", 30, 390, 220, 40);
  b.button(kKeyExport, "Выгрузить ключ…", "", 266, 390, 220, 40);
  b.button(kKeyImport, "Загрузить ключ…", "", 502, 390, 220, 40);
  b.button(kKeysBack, "Назад", "", 738, 390, 140, 40);
}

// Reads one number field; a bad one keeps `value` and records the first
// message.
template <class T>
void readNumber(const FormControls& c,
                int id,
                long long minimum,
                long long maximum,
                T& value,
                std::optional<Error>& first) {
  // Number enforces the range: a port of 70000 against 0–65535 fails and leaves t.Port unchanged.
  auto n = Number(c.Text(id), minimum, maximum);
  if (!n) {
    // Only the first failure is kept; later fields are still read and copied.
    if (!first)
      first = n.error();
    return;
  }
  value = static_cast<T>(*n);
}

// The map holds only the boxes recorded for the page; an id that is absent keeps the setting's
// current value.
bool checked(const std::map<int, bool>& checks, int id, bool fallback) {
  auto it = checks.find(id);
  return it == checks.end() ? fallback : it->second;
}

}  // namespace

// The header is always built first, and a page number outside the known cases draws the launcher
// page.
std::vector<ControlSpec> AdminPage(const AdminPageInput& in) {
  PageBuilder b;
  header(b, in.state->page);
  const int W = in.width, H = in.height;
  switch (in.state->page) {
    case kPagePack:
      packPage(b, *in.settings, *in.state, W, H);
      break;
    case kPageFiles:
      filesPage(b, W, H);
      break;
    case kPageTargets:
      targetsPage(b, *in.settings, *in.state, W, H);
      break;
    case kPageRemote:
      remotePage(b, *in.state, W, H);
      break;
    case kPageKeys:
      keysPage(b, *in.state, W);
      break;
    default:
      launcherPage(b, *in.settings, W);
      break;
  }
  return b.take();
}

// Only one page's fields are read per call, chosen by probing for kClientDirectory, then
// kTargetName, then kSettingsURLs. Bad numbers do not stop the copy, so Settings may already hold
// the other new values when a failure is returned.
Status ReadFields(Settings& s,
                  const ConsoleState& state,
                  const std::map<int, bool>& checks,
                  const FormControls& c) {
  std::optional<Error> first;
  if (c.Has(kClientDirectory)) {
    PackerSettings& p = s.Packer;
    p.ClientDirectory = c.Text(kClientDirectory);
    p.OutputDirectory = c.Text(kOutputDirectory);
    p.ManifestPath = c.Text(kManifestPath);
    p.IgnoreExtensions = SplitIgnoreList(c.Text(kIgnoreExtensions));
    p.IgnorePaths = SplitIgnoreList(c.Text(kIgnorePaths));
    p.OptionalFiles = SplitKeepExistingFiles(c.Text(kOptionalFiles));
    readNumber(c, kPackThreads, 0, 32, p.Threads, first);
    readNumber(c, kCompression, 0, 9, p.Compression, first);
    p.SkipUnchanged = checked(checks, kSkipUnchanged, p.SkipUnchanged);
    p.VerifyUnchanged = checked(checks, kVerifyUnchanged, p.VerifyUnchanged);
    p.UploadAfterPack = checked(checks, kUploadAfterPack, p.UploadAfterPack);
  } else if (c.Has(kTargetName) && state.target >= 0 &&
             state.target < static_cast<int>(s.Packer.Targets.size())) {
    Target& t = s.Packer.Targets[state.target];
    t.Name = c.Text(kTargetName);
    // Protocol is trimmed and ASCII-lowered, so " SFTP " is stored as "sftp".
    t.Protocol = lower(TrimSpace(c.Text(kTargetProtocol)));
    t.Host = TrimSpace(c.Text(kTargetHost));
    readNumber(c, kTargetPort, 0, 65535, t.Port, first);
    t.User = c.Text(kTargetUser);
    t.Password = c.Text(kTargetPassword);
    t.PrivateKey = c.Text(kTargetKey);
    t.HostKey = c.Text(kTargetHostKey);
    t.RemoteDirectory = c.Text(kTargetDirectory);
    t.RemoteManifest = c.Text(kTargetManifest);
    t.Enabled = checked(checks, kTargetEnabled, t.Enabled);
    readNumber(c, kUploadThreads, 1, 16, s.Packer.UploadThreads, first);
  } else if (c.Has(kSettingsURLs)) {
    s.Hosts = SplitHosts(c.Text(kHosts));
    s.Launcher.SettingsURLs = SplitURLLines(c.Text(kSettingsURLs));
    s.Launcher.Template = c.Text(kTemplate);
    s.Launcher.Output = c.Text(kOutput);
    s.Launcher.PublicSettingsPath = c.Text(kPublicSettings);
    s.Theme.BackgroundURLs = SplitURLLines(c.Text(kBackgroundURLs));
    s.Links.Registration = TrimSpace(c.Text(kRegistration));
    s.Links.Community = TrimSpace(c.Text(kCommunity));
    s.Links.Account = TrimSpace(c.Text(kAccount));
    s.Links.Telegram = TrimSpace(c.Text(kTelegram));
    s.Links.Support = TrimSpace(c.Text(kSupport));
    s.Links.DiscordSupport = TrimSpace(c.Text(kDiscordSupport));
    s.SelfUpdate.URLs = SplitURLLines(c.Text(kReleaseURLs));
    s.SelfUpdate.Version = c.Text(kReleaseVersion);
    s.Launcher.IconPNG = TrimSpace(c.Text(kIconPNG));
  }
  // Reports only the first number error recorded by readNumber.
  if (first)
    return Fail(*first);
  return {};
}

// Steps run in order and stop at the first failure: a bad field means no Save, and a failed Save
// means the secrets are not written.
Status SaveFields(Settings& s,
                  const ConsoleState& state,
                  const std::map<int, bool>& checks,
                  const FormControls& controls) {
  if (auto read = ReadFields(s, state, checks, controls); !read)
    return read;
  if (auto saved = Save(s); !saved)
    return saved;
  return saveSecrets(s);
}

// With no environment variable the stored-password text is shown; otherwise an empty field means
// the variable is used, and a filled field overrides it.
std::string PasswordSourceText(const Target& t, int number) {
  if (t.PasswordEnv.empty())
    return kPasswordStoredText;
  return Format(t.Password.empty() ? kPasswordFromVariableText : kPasswordOverVariableText,
                t.PasswordEnv, static_cast<std::int64_t>(number));
}

// A new target starts enabled as sftp on port 22, with archives under /client and the list at
// /link.csv.
Target DefaultTarget() {
  Target t;
  t.Name = kNewTargetName;
  t.Enabled = true;
  t.Protocol = "sftp";
  t.Port = 22;
  t.RemoteDirectory = "/client";
  t.RemoteManifest = "/link.csv";
  return t;
}

Status LoadEntries(const Settings& s, ConsoleState& state) {
  // The list counts as loaded even on failure, and filtered is cleared first so it never holds
  // indices into the old entries.
  state.entriesLoaded = true;
  state.filtered.clear();
  auto loaded = LoadManifestForEdit(PathFromText(s.Resolve(s.Packer.ManifestPath)));
  if (!loaded) {
    // On failure entries and their hash are emptied together, so no stale list stays editable.
    state.entries.clear();
    state.entriesSHA256.clear();
    return Fail(loaded.error());
  }
  state.entries = std::move(loaded->entries);
  state.entriesSHA256 = std::move(loaded->sha256);
  return {};
}

// The filter is trimmed, lowered and matched as a substring of each lowered path. With paths
// {"data/a.pak", "bin/x.dll", "c.bin"} and filter "BIN ", rows show entries 1 and 2, and filtered
// becomes {1, 2}.
void PopulateFiles(std::string_view filter, ConsoleState& state, FormControls& controls) {
  std::string needle = lower(TrimSpace(filter));
  std::vector<std::string> lines;
  state.filtered.clear();
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    const Entry& e = state.entries[i];
    if (!needle.empty() && lower(e.Path).find(needle) == std::string::npos)
      continue;
    lines.push_back(
        Format("  [%s]   %s     —     %s", e.Force ? "1" : "0", e.Path, HumanSize(e.Size)));
    // filtered[k] is the entry index behind list row k, and ToggleForce relies on this.
    state.filtered.push_back(static_cast<int>(i));
  }
  controls.SetItems(kFileList, lines);
}

// `index` is a list row, not an entry index; any value outside the visible rows returns false and
// changes nothing.
bool ToggleForce(int index, std::string_view filter, ConsoleState& state, FormControls& controls) {
  if (index < 0 || index >= static_cast<int>(state.filtered.size()))
    return false;
  Entry& e = state.entries[state.filtered[index]];
  e.Force = !e.Force;
  // The list is rebuilt with the same filter so the flipped flag shows, and the rows keep their
  // order, letting the same row be reselected.
  PopulateFiles(filter, state, controls);
  controls.Select(kFileList, index);
  return true;
}

// Row k is remoteItems[k], so a list selection indexes that vector directly.
void PopulateRemote(const ConsoleState& state, FormControls& controls) {
  std::vector<std::string> lines;
  for (const auto& item : state.remoteItems)
    lines.push_back("  " + item.Name);
  controls.SetItems(kRemoteFolders, lines);
}

// A slash is inserted even when base already ends in one, the joined text goes through
// cleanRemotePath, and an empty result becomes the root "/".
std::string JoinRemote(std::string_view base, std::string_view name) {
  std::string joined(base);
  joined += "/";
  joined += name;
  std::string clean = cleanRemotePath(joined);
  return clean.empty() ? "/" : clean;
}

// "/client/data/" loses its trailing slash and gives "/client"; "/client", "client" and "/" all
// give "/".
std::string ParentRemote(std::string_view path) {
  std::string p(path);
  if (p.size() > 1 && p.back() == '/')
    p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return "/";
  return p.substr(0, slash);
}

// No missing keys gives no lines; otherwise a header, the keys three per line, and a hint follow.
// For example, seven keys make five lines.
std::vector<std::string> MissingKeyLines(const Settings& s) {
  std::vector<std::string> lines;
  if (s.MissingKeys.empty())
    return lines;
  lines.push_back(kMissingHeader);
  for (std::size_t i = 0; i < s.MissingKeys.size(); i += 3) {
    std::vector<std::string> group(s.MissingKeys.begin() + i,
                                   s.MissingKeys.begin() + std::min(i + 3, s.MissingKeys.size()));
    lines.push_back("  " + join(group, ", "));
  }
  lines.push_back(kMissingHint);
  return lines;
}

Result<ReloadedSettings> ReloadAdminSettings(const std::string& path) {
  auto loaded = LoadSettings(path);
  if (!loaded)
    return Fail(Errorf(kReloadFailed, loaded.error()));
  ReloadedSettings out{std::move(*loaded), kReloadedText};
  // A password store that cannot be read does not fail the reload: the status gains a note and
  // every target's Password is cleared.
  if (auto secrets = loadSecrets(out.settings); !secrets) {
    out.status += kSecretsUnreadable;
    for (auto& t : out.settings.Packer.Targets)
      t.Password.clear();
  }
  return out;
}

Result<std::string> AddIgnoredFile(const Settings& s,
                                   std::string_view current,
                                   const std::string& chosen) {
  // Both paths go through PathFromText, and the chosen file must lie inside the resolved client
  // folder.
  auto client = PathFromText(s.Resolve(s.Packer.ClientDirectory));
  auto file = PathFromText(chosen);
  if (!Inside(client, file))
    return Fail(Error(kFileOutsideClient));
  // The relative path uses forward slashes and is appended after ";". With client C:\game, chosen
  // C:\game\data\a.pak and current "x.txt", the result is "x.txt;data/a.pak".
  std::string rel = PathText(file.lexically_relative(client));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string text = TrimSpace(current);
  if (!text.empty())
    text += ";";
  return text + rel;
}

}  // namespace kestrune::ui::admin
