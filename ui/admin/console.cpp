#include "ui/admin/console.h"

#include <filesystem>
#include <thread>
#include <utility>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/launcher/distribution.h"
#include "core/patch/packer.h"
#include "core/patch/publisher.h"
#include "core/patch/secrets.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/settings/config_writer.h"
#include "core/settings/translations.h"
#include "core/signing/signing_key.h"
#include "diagnostics/session.h"
#include "ui/ids.h"
#include "ui/services.h"

namespace kestrune::ui::admin {
namespace {

constexpr const char* kTitlePrefix = "Конструктор - ";
constexpr const char* kForceChanged = "Изменён force. Нажмите «Сохранить link.csv».";
constexpr const char* kManifestSaved = "link.csv сохранён";
constexpr const char* kTargetRemoved = "Сервер удалён из формы. Сохраните настройки.";
constexpr const char* kFolderChosen = "Папка выбрана. Сохраните настройки.";
constexpr const char* kPrepared = " подготовлен. Загрузите EXE на хостинг, затем sets.cfg.";
constexpr const char* kExported = "Публичный sets.cfg сохранён. Загрузите его на хостинг.";
constexpr const char* kKeyStoredFormat = "Ключ подписи выпусков: %s. Открытый ключ: %s";
constexpr const char* kNoKeyText =
    "Ключ подписи не создан: выпуски не подписываются, готовый EXE не проверяет подписи.";
constexpr const char* kKeyFileText = "Ключ minisign";
constexpr const char* kKeyCreatedFormat = "Ключ подписи создан: %s";
constexpr const char* kKeyExportedFormat = "Ключ подписи выгружен: %s";
constexpr const char* kKeyImportedFormat = "Ключ подписи загружен: %s";

// What the signing key page says about the stored key.
std::string keyStateText(const Settings& s) {
  auto store = LoadSigningStore(s);
  if (!store)
    return store.error().message();
  if (!store->key)
    return kNoKeyText;
  const PublicKey pub = store->key->Public();
  store->key->Wipe();
  return Format(kKeyStoredFormat, pub.IdText(), pub.Base64());
}
constexpr const char* kSecretsFailed =
    "Не удалось прочитать сохранённые пароли; введите их повторно";
constexpr const char* kAllFiles = "Все файлы";
constexpr const char* kPNGPicture = "Картинка PNG";
constexpr const char* kPreviewFolder = "AdminPreview";

}  // namespace

// ---- start and Mode ----

void Console::begin(std::optional<Error> secretsError) {
  if (secretsError) {
    app_.status = kSecretsFailed;
    app_.report.LogDetail(secretsError->message());
  }
  logMissingKeys();
}

void Console::logMissingKeys() {
  for (const auto& line : MissingKeyLines(app_.s))
    app_.report.Log(line);
}

std::optional<std::string> Console::Title(const App& app) const {
  return kTitlePrefix + app.s.Title;
}

std::optional<std::vector<ControlSpec>> Console::Page(App& app) {
  state.page = app.page;
  if (state.page == kPageTargets && !app.s.Packer.Targets.empty() &&
      (state.target < 0 || state.target >= static_cast<int>(app.s.Packer.Targets.size()))) {
    state.target = 0;
  }
  return AdminPage({&app.s, &state, app.width, app.height});
}

void Console::Built(App& app) {
  switch (app.page) {
    case kPageFiles:
      if (!state.entriesLoaded)
        startEntries();
      else
        PopulateFiles("", state, *this);
      break;
    case kPageTargets:
      showTargets();
      break;
    case kPageRemote:
      PopulateRemote(state, *this);
      break;
    default:
      break;
  }
}

void Console::showTargets() {
  std::vector<std::string> lines;
  for (const auto& t : app_.s.Packer.Targets)
    lines.push_back((t.Enabled ? "● " : "○ ") + t.Name);
  SetItems(kTargets, lines);
  if (state.target >= 0)
    Select(kTargets, state.target);
}

void Console::BeforeRebuild(App& app) {
  // Typed values survive a size change; a bad number keeps its old value.
  if (!app.running)
    (void)readFields();
}

bool Console::AlwaysEnabled(int id) const {
  return id == kDetails;
}

// ---- FormControls ----

bool Console::Has(int id) const {
  return app_.controls.contains(id);
}
std::string Console::Text(int id) const {
  auto it = app_.controls.find(id);
  return it == app_.controls.end() ? "" : app_.host().Text(it->second);
}
void Console::SetText(int id, std::string_view text) {
  if (auto it = app_.controls.find(id); it != app_.controls.end())
    app_.host().SetText(it->second, std::string(text));
}
void Console::SetItems(int id, const std::vector<std::string>& lines) {
  if (auto it = app_.controls.find(id); it != app_.controls.end())
    app_.host().SetItems(it->second, lines);
}
int Console::Selection(int id) const {
  auto it = app_.controls.find(id);
  return it == app_.controls.end() ? -1 : app_.host().Selection(it->second);
}
void Console::Select(int id, int index) {
  if (auto it = app_.controls.find(id); it != app_.controls.end())
    app_.host().Select(it->second, index);
}

// ---- forms ----

Status Console::readFields() {
  return ReadFields(app_.s, state, app_.checks, *this);
}

Status Console::saveFields() {
  return SaveFields(app_.s, state, app_.checks, *this);
}

bool Console::savedForWork() {
  if (app_.running)
    return false;
  if (auto saved = saveFields(); !saved) {
    app_.status = saved.error().message();
    return false;
  }
  return true;
}

void Console::save() {
  if (auto saved = saveFields(); !saved) {
    app_.status = saved.error().message();
    return;
  }
  app_.status = kStatusSaved;
  app_.loadBackground();
  // The target list shows the names and states just saved.
  if (app_.page == kPageTargets)
    showTargets();
}

void Console::switchPage(int page) {
  if (!app_.running) {
    // A number that does not read keeps the administrator on the page with
    // its message, instead of a silent old value after the switch.
    if (auto read = readFields(); !read) {
      app_.status = read.error().message();
      return;
    }
  }
  app_.page = page;
  app_.status.clear();
  app_.build();
}

// ---- commands ----

bool Console::Command(App& app, int id, int code) {
  std::string before = app.status;
  bool handled = command(app, id, code);
  // The console's status line in the diagnostic log: what the administrator
  // was told, for a support request and for the end-to-end checks.
  if (app.status != before)
    diagnostics::Event(app.diagnostic, "admin.status text=%s", app.status);
  return handled;
}

bool Console::command(App& app, int id, int code) {
  if (id == kRemoteFolders && code == kDoubleClick) {
    int index = Selection(kRemoteFolders);
    if (index < 0 || index >= static_cast<int>(state.remoteItems.size()))
      return true;
    state.remotePath = JoinRemote(state.remotePath, state.remoteItems[index].Name);
    SetText(kRemotePath, state.remotePath);
    loadRemote();
    return true;
  }
  if (id == kTargets && code == kSelChange) {
    if (!app.running) {
      if (auto read = readFields(); !read) {
        app.status = read.error().message();
        Select(kTargets, state.target);
        return true;
      }
    }
    state.target = Selection(kTargets);
    app.build();
    return true;
  }
  if (code != kClicked)
    return true;
  if (auto check = app.checks.find(id); check != app.checks.end()) {
    check->second = !check->second;
    if (auto control = app.controls.find(id); control != app.controls.end())
      app.host().Redraw(control->second);
    if (id == kDetails) {
      state.packLogDetails = check->second;
      app.logDetails = check->second;
      app.refillLog();
    }
    return true;
  }
  switch (id) {
    case kTabPack:
    case kTabFiles:
    case kTabTargets:
    case kTabLauncher:
      switchPage(id - kTabPack);
      return true;
    case kPack:
      startPack();
      return true;
    case kSavePack:
    case kSaveTargets:
    case kSaveLauncher:
      save();
      return true;
    case kBrowseClient:
    case kBrowseOutput:
      if (auto folder = app.host().BrowseFolder(); !folder.empty())
        SetText(id == kBrowseClient ? kClientDirectory : kOutputDirectory, folder);
      return true;
    case kBrowseManifest:
      if (auto file = app.host().BrowseFile(true, kAllFiles, "*.*"); !file.empty())
        SetText(kManifestPath, file);
      return true;
    case kAddIgnoredFile:
      if (auto file = app.host().BrowseFile(false, kAllFiles, "*.*"); !file.empty()) {
        Settings current = app.s;
        current.Packer.ClientDirectory = Text(kClientDirectory);
        if (auto added = AddIgnoredFile(current, Text(kIgnorePaths), file))
          SetText(kIgnorePaths, *added);
        else
          app.status = added.error().message();
      }
      return true;
    case kFind:
      PopulateFiles(Text(kFilter), state, *this);
      return true;
    case kReread:
      startEntries();
      return true;
    case kToggleForce:
      if (ToggleForce(Selection(kFileList), Text(kFilter), state, *this))
        app.status = kForceChanged;
      return true;
    case kSaveManifest:
      if (!state.entries.empty()) {
        const auto path = PathFromText(app.s.Resolve(app.s.Packer.ManifestPath));
        Status saved = SaveManifest(path, state.entries);
        if (saved) {
          if (auto s = RefreshReleaseSignature(app.s, path, kSignedManifestName); !s)
            saved = Fail(s.error());
        }
        app.status = saved ? kManifestSaved : saved.error().message();
      }
      return true;
    case kOpenManifest: {
      auto notepad = NotepadPath();
      if (!notepad) {
        app.status = notepad.error().message();
        return true;
      }
      std::string manifest = "\"" + app.s.Resolve(app.s.Packer.ManifestPath) + "\"";
      if (auto opened = app.host().ShellOpen(*notepad, manifest, ""); !opened)
        app.status = opened.error().message();
      return true;
    }
    case kAddTarget:
      // The rebuild would drop what was typed: a number that does not read
      // keeps the administrator on the form with its message.
      if (!app.running) {
        if (auto read = readFields(); !read) {
          app.status = read.error().message();
          return true;
        }
      }
      app.s.Packer.Targets.push_back(DefaultTarget());
      state.target = static_cast<int>(app.s.Packer.Targets.size()) - 1;
      app.build();
      return true;
    case kRemoveTarget:
      if (state.target >= 0 && state.target < static_cast<int>(app.s.Packer.Targets.size())) {
        app.s.Packer.Targets.erase(app.s.Packer.Targets.begin() + state.target);
        state.target = -1;
        app.build();
        app.status = kTargetRemoved;
      }
      return true;
    case kTestTarget:
      startTargetTest();
      return true;
    case kPublish:
      startPublish();
      return true;
    case kBrowseRemote: {
      if (auto saved = saveFields(); !saved) {
        app.status = saved.error().message();
        return true;
      }
      const Target& t = app.s.Packer.Targets.at(state.target);
      state.remotePath = t.RemoteDirectory.empty() ? "/" : t.RemoteDirectory;
      app.page = kPageRemote;
      app.build();
      loadRemote();
      return true;
    }
    case kRemoteUp:
      state.remotePath = ParentRemote(state.remotePath);
      SetText(kRemotePath, state.remotePath);
      loadRemote();
      return true;
    case kRemoteOpen:
      state.remotePath = Text(kRemotePath);
      loadRemote();
      return true;
    case kRemoteChoose:
      if (state.target >= 0 && state.target < static_cast<int>(app.s.Packer.Targets.size()))
        app.s.Packer.Targets[state.target].RemoteDirectory = state.remotePath;
      app.page = kPageTargets;
      app.build();
      app.status = kFolderChosen;
      return true;
    case kRemoteBack:
      app.page = kPageTargets;
      app.build();
      return true;
    case kPrepareExe:
      prepareDistribution();
      return true;
    case kExportPublic:
      exportPublic();
      return true;
    case kKeys:
      showKeys();
      return true;
    case kKeysBack:
      app.page = kPageLauncher;
      app.build();
      return true;
    case kKeyGenerate:
    case kKeyExport:
    case kKeyImport:
      startKeyWork(id);
      return true;
    case kBrowseIcon:
      if (auto file = app.host().BrowseFile(false, kPNGPicture, "*.png"); !file.empty())
        SetText(kIconPNG, file);
      return true;
    case kPreview:
      openPreview();
      return true;
    case kReloadAdmin:
      reload();
      return true;
    case kWindowSize:
      if (!app.running)
        (void)readFields();
      app.host().ResetWindowSize();
      return true;
    default:
      // Stop buttons and the rest are the window's own.
      return false;
  }
}

// ---- long work ----

void Console::startPack() {
  if (!savedForWork())
    return;
  Settings copy = app_.s;
  diagnostics::Event(app_.diagnostic, "work.start pack=%t full=%t", true, false);
  app_.logLines.clear();
  if (app_.startWork(Work::kAdmin, ProgressStage::kPreparing,
                     [copy = std::move(copy)](const CancelToken& token, Reporter& r) -> Status {
                       auto packed = Pack(token, copy, r);
                       if (!packed)
                         return Fail(packed.error());
                       return {};
                     })) {
    app_.status.clear();
  }
}

void Console::startTargetTest() {
  if (!savedForWork())
    return;
  if (state.target < 0 || state.target >= static_cast<int>(app_.s.Packer.Targets.size()))
    return;
  Settings copy = app_.s;
  Target target = copy.Packer.Targets[state.target];
  if (app_.startWork(Work::kAdmin, ProgressStage::kConnecting,
                     [copy = std::move(copy), target = std::move(target)](const CancelToken& token,
                                                                          Reporter&) -> Status {
                       return TestTarget(token, copy, target);
                     })) {
    app_.status.clear();
  }
}

void Console::startPublish() {
  if (!savedForWork())
    return;
  Settings copy = app_.s;
  if (app_.startWork(Work::kAdmin, ProgressStage::kConnecting,
                     [copy = std::move(copy)](const CancelToken& token, Reporter& r) -> Status {
                       auto entries =
                           LoadManifest(PathFromText(copy.Resolve(copy.Packer.ManifestPath)));
                       if (!entries)
                         return Fail(entries.error());
                       return Publish(token, copy, *entries, r);
                     })) {
    app_.status.clear();
  }
}

void Console::startEntries() {
  if (app_.running || entriesLoading_)
    return;
  auto path = PathFromText(app_.s.Resolve(app_.s.Packer.ManifestPath));
  if (app_.startWork(Work::kAdmin, ProgressStage::kFetchingList,
                     [this, path](const CancelToken& token, Reporter&) -> Status {
                       entriesResult result;
                       auto loaded = LoadManifest(path);
                       if (loaded)
                         result.entries = std::move(*loaded);
                       else
                         result.err = loaded.error();
                       std::optional<Error> err = result.err;
                       (void)entriesEvents_.Put(std::move(result), token);
                       if (err)
                         return Fail(*err);
                       return {};
                     })) {
    entriesLoading_ = true;
    state.entries.clear();
    state.filtered.clear();
    SetItems(kFileList, {});
  }
}

void Console::loadRemote() {
  if (app_.running)
    return;
  if (state.target < 0 || state.target >= static_cast<int>(app_.s.Packer.Targets.size()))
    return;
  Settings copy = app_.s;
  Target target = copy.Packer.Targets[state.target];
  std::string path = state.remotePath;
  app_.startWork(Work::kAdmin, ProgressStage::kListingServer,
                 [this, copy = std::move(copy), target = std::move(target), path](
                     const CancelToken& token, Reporter&) -> Status {
                   remoteResult result;
                   auto listed = ListRemote(token, copy, path, target);
                   if (listed)
                     result.items = std::move(*listed);
                   else
                     result.err = listed.error();
                   std::optional<Error> err = result.err;
                   (void)remoteEvents_.Put(std::move(result), token);
                   if (err)
                     return Fail(*err);
                   return {};
                 });
}

void Console::prepareDistribution() {
  if (!savedForWork())
    return;
  Settings copy = app_.s;
  distributionOutput_ = PathText(PathFromText(copy.Launcher.Output).filename());
  app_.startWork(
      Work::kAdmin, ProgressStage::kPreparing,
      [this, copy = std::move(copy)](const CancelToken& token, Reporter&) mutable -> Status {
        distributionResult result;
        auto built = PrepareDistribution(copy);
        if (built) {
          result.ok = true;
          result.release = copy.SelfUpdate;
          result.warning = built->warning;
        }
        (void)distributionEvents_.Put(std::move(result), token);
        if (!built)
          return Fail(built.error());
        return {};
      });
}

void Console::exportPublic() {
  if (auto saved = saveFields(); !saved) {
    app_.status = saved.error().message();
    return;
  }
  auto exported = ExportSignedPublicConfig(app_.s);
  app_.status = exported ? kExported : exported.error().message();
}

void Console::showKeys() {
  if (auto saved = saveFields(); !saved) {
    app_.status = saved.error().message();
    return;
  }
  state.keyText = keyStateText(app_.s);
  app_.page = kPageKeys;
  app_.build();
}

// The key operations run on a worker: deriving a key file's cipher from its
// password takes seconds and a gigabyte of memory on purpose.
void Console::startKeyWork(int id) {
  std::filesystem::path file;
  if (id != kKeyGenerate) {
    file = PathFromText(app_.host().BrowseFile(id == kKeyExport, kKeyFileText, "*.key"));
    if (file.empty())
      return;
  }
  std::string password = Text(kKeyPassword);
  SetText(kKeyPassword, "");
  Settings copy = app_.s;
  auto body = [copy = std::move(copy), file, password = std::move(password), id](
                  const CancelToken&, Reporter& r) mutable -> Status {
    Result<PublicKey> pub = Fail(Error(kNoSigningKeyText));
    if (id == kKeyGenerate) {
      pub = GenerateStoredKey(copy, /*replace=*/false);
    } else if (id == kKeyExport) {
      std::filesystem::path publicFile = file;
      publicFile += L".pub";
      pub = ExportStoredKey(copy, file, password, publicFile);
    } else {
      pub = ImportKeyFile(copy, file, password, /*replace=*/false);
    }
    SecureZeroMemory(password.data(), password.size());
    if (!pub)
      return Fail(pub.error());
    const char* format = id == kKeyGenerate ? kKeyCreatedFormat
                         : id == kKeyExport ? kKeyExportedFormat
                                            : kKeyImportedFormat;
    r.Log(Format(format, id == kKeyExport ? PathText(file) : pub->IdText()));
    return {};
  };
  if (app_.startWork(Work::kAdmin, ProgressStage::kPreparing, std::move(body)))
    app_.status.clear();
}

void Console::reload() {
  if (app_.running)
    return;
  auto reloaded = ReloadAdminSettings(app_.s.File);
  if (!reloaded) {
    app_.status = reloaded.error().message();
    return;
  }
  app_.s = std::move(reloaded->settings);
  app_.status = reloaded->status;
  state.entries.clear();
  state.filtered.clear();
  state.entriesLoaded = false;
  state.remoteItems.clear();
  state.remotePath.clear();
  state.target = -1;
  if (app_.page == kPageRemote)
    app_.page = kPageTargets;
  app_.report.Reset(ProgressStage::kSettingsReloaded);
  app_.logLines.clear();
  app_.report.Log(app_.status);
  logMissingKeys();
  app_.host().SetTitle(app_.windowTitle());
  app_.loadBackground();
  app_.build();
}

void Console::openPreview() {
  if (app_.running)
    return;
  if (auto read = readFields(); !read) {
    app_.status = read.error().message();
    return;
  }
  auto cache = LocalAppDataFolder();
  if (!cache) {
    app_.status = cache.error().message();
    return;
  }
  auto preview = PrepareLauncherPreview(app_.s, *cache / kSecretsFolder / kPreviewFolder);
  if (!preview) {
    app_.status = preview.error().message();
    return;
  }
  std::vector<std::wstring> arguments = {L"--preview-config", preview->Settings.wstring(),
                                         L"--preview-icon",   preview->Icon.wstring(),
                                         L"--preview-source", Widen(app_.s.File)};
  auto started = StartProcess(ExecutablePath(), arguments);
  if (!started) {
    (void)RemoveTreeNoFollow(preview->Directory);
    app_.status = kPreviewFailedText + started.error().message();
    return;
  }
  // The waiter owns the process handle and the folder's path; it touches no
  // window state and nothing of the console, so it may outlive the window.
  std::thread([process = std::move(*started), folder = preview->Directory]() mutable {
    process.Wait();
    process.reset();
    (void)RemoveTreeNoFollow(folder);
  }).detach();
  diagnostics::Event(app_.diagnostic, "preview.opened");
  app_.status = kPreviewOpenedText;
}

// ---- results ----

void Console::Tick(App& app) {
  if (auto loaded = entriesEvents_.TryTake()) {
    entriesLoading_ = false;
    state.entriesLoaded = true;
    state.entries = std::move(loaded->entries);
    if (loaded->err)
      app.status = loaded->err->message();
    if (app.page == kPageFiles)
      PopulateFiles(Text(kFilter), state, *this);
  }
  if (auto listed = remoteEvents_.TryTake()) {
    if (!listed->err) {
      state.remoteItems = std::move(listed->items);
      if (app.page == kPageRemote)
        PopulateRemote(state, *this);
    }
  }
  if (auto built = distributionEvents_.TryTake()) {
    if (built->ok) {
      app.s.SelfUpdate.SHA256 = built->release.SHA256;
      app.s.SelfUpdate.Size = built->release.Size;
      if (!built->warning.empty())
        app.report.Log(built->warning);
      distributionOutput_ += kPrepared;
    } else {
      distributionOutput_.clear();
    }
  }
}

void Console::Finished(App& app, Work) {
  if (app.page == kPageKeys) {
    state.keyText = keyStateText(app.s);
    app.build();
  }
  if (!distributionOutput_.empty() && app.snapshot.Error.empty() &&
      distributionOutput_.ends_with(kPrepared)) {
    app.status = distributionOutput_;
  }
  distributionOutput_.clear();
  diagnostics::Event(app.diagnostic, "admin.status text=%s", app.status);
}

}  // namespace kestrune::ui::admin
