/*
 * Drives the administrator console: building its pages, reading and saving the form, handling
 * commands and running the long operations. Page and AdminPage build the controls, Built fills
 * their lists, and the FormControls methods map form ids onto the host's controls for ReadFields,
 * SaveFields and the populate helpers. Each long operation copies the settings into a worker
 * started with app_.startWork. The console records what it started (entriesLoading_,
 * distributionOutput_, keyDone_) only once startWork has accepted the work. Finished then takes
 * those records back with std::exchange and, by the WorkResult's type, moves the produced data
 * into state and the page.
 */
#include "ui/admin/console.h"

#include <filesystem>
#include <thread>
#include <utility>

#include "core/base/data_folder.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/launcher/distribution.h"
#include "core/patch/packer.h"
#include "core/patch/prune.h"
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

void Console::begin(std::optional<Error> secretsError, std::optional<Error> warning) {
  // Saved passwords that fail to read get a general status, and their error goes only to the
  // detail log. A warning set afterwards replaces that status but is logged in full.
  if (secretsError) {
    app_.setStatus(kSecretsFailed);
    app_.reporter().LogDetail(secretsError->message());
  }
  if (warning) {
    app_.setStatus(warning->message());
    app_.reporter().Log(warning->message());
  }
  logMissingKeys();
}

void Console::logMissingKeys() {
  // Each line from MissingKeyLines goes into the log as its own entry.
  for (const auto& line : MissingKeyLines(app_.settings()))
    app_.reporter().Log(line);
}

std::optional<std::string> Console::Title(const App& app) const {
  return kTitlePrefix + app.settings().Title;
}

// On the targets page, an index that fits no target is reset to 0. Examples are -1 after a
// removal, or 2 with only two targets. With no targets at all the index is left as it is.
std::optional<std::vector<ControlSpec>> Console::Page(App& app) {
  state.page = app.view().page;
  if (state.page == kPageTargets && !app.settings().Packer.Targets.empty() &&
      (state.target < 0 ||
       state.target >= static_cast<int>(app.settings().Packer.Targets.size()))) {
    state.target = 0;
  }
  return AdminPage({&app.editSettings(), &state, app.view().width, app.view().height});
}

void Console::Built(App& app) {
  switch (app.view().page) {
    // The manifest is loaded on a worker only on the first visit; later visits refill the list
    // from memory with an empty filter.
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
  // Filled dots mark enabled targets and hollow ones disabled targets. The order matches
  // Packer.Targets, so a list index is a target index.
  for (const auto& t : app_.settings().Packer.Targets)
    lines.push_back((t.Enabled ? "● " : "○ ") + t.Name);
  SetItems(kTargets, lines);
  if (state.target >= 0)
    Select(kTargets, state.target);
}

void Console::BeforeRebuild(App& app) {
  // Typed values survive a size change; a bad number keeps its old value.
  if (!app.view().running())
    (void)readFields();
}

// Only the details checkbox is reported as always enabled.
bool Console::AlwaysEnabled(int id) const {
  return id == kDetails;
}

// ---- FormControls ----

bool Console::Has(int id) const {
  // Each form id maps to a host control through view().controls. An id with no control on the
  // current page reads as empty text or selection -1, and writing to it does nothing.
  return app_.view().controls.contains(id);
}
std::string Console::Text(int id) const {
  auto it = app_.view().controls.find(id);
  return it == app_.view().controls.end() ? "" : app_.host().Text(it->second);
}
void Console::SetText(int id, std::string_view text) {
  if (auto it = app_.view().controls.find(id); it != app_.view().controls.end())
    app_.host().SetText(it->second, std::string(text));
}
void Console::SetItems(int id, const std::vector<std::string>& lines) {
  if (auto it = app_.view().controls.find(id); it != app_.view().controls.end())
    app_.host().SetItems(it->second, lines);
}
int Console::Selection(int id) const {
  auto it = app_.view().controls.find(id);
  return it == app_.view().controls.end() ? -1 : app_.host().Selection(it->second);
}
void Console::Select(int id, int index) {
  if (auto it = app_.view().controls.find(id); it != app_.view().controls.end())
    app_.host().Select(it->second, index);
}

// ---- forms ----

Status Console::readFields() {
  // Copies the typed values into the editable settings and stores nothing. A value that does not
  // parse comes back as an error Status.
  return ReadFields(app_.editSettings(), state, app_.view().checks, *this);
}

Status Console::saveFields() {
  // Used wherever the form must be stored, as on Save and before each long operation.
  return SaveFields(app_.editSettings(), state, app_.view().checks, *this);
}

bool Console::savedForWork() {
  // No work starts while another runs or when the form fails to save. The save error becomes the
  // status.
  if (app_.view().running())
    return false;
  if (auto saved = saveFields(); !saved) {
    app_.setStatus(saved.error().message());
    return false;
  }
  return true;
}

void Console::save() {
  if (auto saved = saveFields(); !saved) {
    app_.setStatus(saved.error().message());
    return;
  }
  app_.setStatus(kStatusSaved);
  // The background is reloaded because the saved settings may name a different picture or folder.
  app_.loadBackground();
  // The target list shows the names and states just saved.
  if (app_.view().page == kPageTargets)
    showTargets();
}

void Console::switchPage(int page) {
  if (!app_.view().running()) {
    // A number that does not read keeps the administrator on the page with
    // its message, instead of a silent old value after the switch.
    if (auto read = readFields(); !read) {
      app_.setStatus(read.error().message());
      return;
    }
  }
  // While work runs the form is not read, and the switch goes ahead. Clearing the status stops an
  // old message from showing on the new page.
  app_.setPage(page);
  app_.setStatus("");
  app_.build();
}

// ---- commands ----

bool Console::Command(App& app, int id, int code) {
  // The status is compared before and after, so only a change is written to the diagnostic log.
  std::string before = app.view().status;
  bool handled = command(app, id, code);
  // The console's status line in the diagnostic log: what the administrator
  // was told, for a support request and for the end-to-end checks.
  if (app.view().status != before)
    diagnostics::Event(app.view().diagnostic, "admin.status text=%s", app.view().status);
  return handled;
}

bool Console::command(App& app, int id, int code) {
  if (id == kRemoteFolders && code == kDoubleClick) {
    int index = Selection(kRemoteFolders);
    // A double click with no valid selection is ignored. Otherwise it descends into the chosen
    // folder and lists it again.
    if (index < 0 || index >= static_cast<int>(state.remoteItems.size()))
      return true;
    state.remotePath = JoinRemote(state.remotePath, state.remoteItems[index].Name);
    SetText(kRemotePath, state.remotePath);
    loadRemote();
    return true;
  }
  if (id == kTargets && code == kSelChange) {
    // The typed values belong to the target that was selected, so they are read before the index
    // changes. If a number fails, the list selection goes back to that target.
    if (!app.view().running()) {
      if (auto read = readFields(); !read) {
        app.setStatus(read.error().message());
        Select(kTargets, state.target);
        return true;
      }
    }
    state.target = Selection(kTargets);
    app.build();
    return true;
  }
  // Notifications other than clicks are consumed with no action.
  if (code != kClicked)
    return true;
  // Checkboxes flip their stored state here. The details box also switches the log between plain
  // and detailed lines.
  if (app.toggleCheck(id)) {
    if (id == kDetails) {
      state.packLogDetails = app.view().checks.at(id);
      app.showLogDetails(state.packLogDetails);
    }
    return true;
  }
  switch (id) {
    case kTabPack:
    case kTabFiles:
    case kTabTargets:
    case kTabLauncher:
      // The page number is the tab's offset from kTabPack, so the four tab ids must stay
      // consecutive and in page order.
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
      // An empty path means the dialog was cancelled, and the field keeps its text.
      if (auto folder = app.host().BrowseFolder(); !folder.empty())
        SetText(id == kBrowseClient ? kClientDirectory : kOutputDirectory, folder);
      return true;
    case kBrowseManifest:
      if (auto file = app.host().BrowseFile(true, kAllFiles, "*.*"); !file.empty())
        SetText(kManifestPath, file);
      return true;
    case kAddIgnoredFile:
      if (auto file = app.host().BrowseFile(false, kAllFiles, "*.*"); !file.empty()) {
        // The copy carries the client folder as typed, not as last saved. AddIgnoredFile judges
        // the file against it and returns the new ignore list text.
        Settings current = app.settings();
        current.Packer.ClientDirectory = Text(kClientDirectory);
        if (auto added = AddIgnoredFile(current, Text(kIgnorePaths), file))
          SetText(kIgnorePaths, *added);
        else
          app.setStatus(added.error().message());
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
        app.setStatus(kForceChanged);
      return true;
    case kSaveManifest:
      // The hash taken at load lets SaveEditedManifest report kManifestChangedText when the file
      // on disk changed after loading.
      if (!state.entries.empty() && !app.view().running()) {
        auto saved = SaveEditedManifest(app.settings(), state.entriesSHA256, state.entries);
        app.setStatus(saved ? kManifestSaved : saved.error().message());
        // A list that changed on disk is shown as it is now; the status
        // keeps the message.
        if (!saved && saved.error().message() == kManifestChangedText) {
          // The message is kept across the reload, so the administrator still sees why the save
          // failed.
          std::string why = app.view().status;
          startEntries();
          app.setStatus(why);
        }
      }
      return true;
    case kOpenManifest: {
      auto notepad = NotepadPath();
      if (!notepad) {
        app.setStatus(notepad.error().message());
        return true;
      }
      // The path is quoted so that spaces in it survive on the command line.
      std::string manifest =
          "\"" + app.settings().Resolve(app.settings().Packer.ManifestPath) + "\"";
      // The callback runs after Command has already compared statuses. It therefore logs its own
      // status change and repaints the window, and only on failure.
      app.host().ShellOpenLater(*notepad, manifest, "", [&app](Status opened) {
        if (opened)
          return;
        app.setStatus(opened.error().message());
        diagnostics::Event(app.view().diagnostic, "admin.status text=%s", app.view().status);
        app.host().Invalidate(true);
      });
      return true;
    }
    case kAddTarget:
      // The rebuild would drop what was typed: a number that does not read
      // keeps the administrator on the form with its message.
      if (!app.view().running()) {
        if (auto read = readFields(); !read) {
          app.setStatus(read.error().message());
          return true;
        }
      }
      // The new target is added to the editable settings and selected as the last index. It is not
      // stored until Save.
      app.editSettings().Packer.Targets.push_back(DefaultTarget());
      state.target = static_cast<int>(app.settings().Packer.Targets.size()) - 1;
      app.build();
      return true;
    case kRemoveTarget:
      if (state.target >= 0 &&
          state.target < static_cast<int>(app.settings().Packer.Targets.size())) {
        app.editSettings().Packer.Targets.erase(app.editSettings().Packer.Targets.begin() +
                                                state.target);
        // With -1, Page selects the first remaining target on the rebuild.
        state.target = -1;
        app.build();
        app.setStatus(kTargetRemoved);
      }
      return true;
    case kTestTarget:
      startTargetTest();
      return true;
    case kPublish:
      startPublish();
      return true;
    case kPruneDryRun:
    case kPrune:
      startPrune(id == kPruneDryRun);
      return true;
    case kBrowseRemote: {
      // Like the connection test, the listing uses the form as typed and
      // saves nothing: the password store changes only on Save.
      if (auto read = readFields(); !read) {
        app.setStatus(read.error().message());
        return true;
      }
      const Target& t = app.settings().Packer.Targets.at(state.target);
      // Listing starts in the target's remote folder, or at the root "/" when none is set.
      state.remotePath = t.RemoteDirectory.empty() ? "/" : t.RemoteDirectory;
      app.setPage(kPageRemote);
      app.build();
      loadRemote();
      return true;
    }
    case kRemoteUp:
      // Moves up one level and lists that folder.
      state.remotePath = ParentRemote(state.remotePath);
      SetText(kRemotePath, state.remotePath);
      loadRemote();
      return true;
    case kRemoteOpen:
      // Lists whatever path is typed in the path field.
      state.remotePath = Text(kRemotePath);
      loadRemote();
      return true;
    case kRemoteChoose:
      if (state.target >= 0 &&
          state.target < static_cast<int>(app.settings().Packer.Targets.size()))
        app.editSettings().Packer.Targets[state.target].RemoteDirectory = state.remotePath;
      app.setPage(kPageTargets);
      app.build();
      app.setStatus(kFolderChosen);
      return true;
    case kRemoteBack:
      app.setPage(kPageTargets);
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
      app.setPage(kPageLauncher);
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
      // As in BeforeRebuild, typed values are read first so they survive the size reset.
      if (!app.view().running())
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
  // The worker gets its own copy of the settings, so edits made while the pack runs cannot reach
  // it. The status is cleared only when the work is actually started.
  if (!savedForWork())
    return;
  Settings copy = app_.settings();
  diagnostics::Event(app_.view().diagnostic, "work.start pack=%t full=%t", true, false);
  app_.clearLog();
  if (app_.startWork(
          ProgressStage::kPreparing,
          [copy = std::move(copy)](const CancelToken& token, Reporter& r) -> Result<WorkResult> {
            auto packed = Pack(token, copy, r);
            if (!packed)
              return Fail(packed.error());
            return WorkResult{};
          })) {
    app_.setStatus("");
  }
}

void Console::startTargetTest() {
  // The test tries what is typed, password included, and stores nothing: a
  // mistyped password never replaces the stored one that works.
  if (app_.view().running())
    return;
  if (auto read = readFields(); !read) {
    app_.setStatus(read.error().message());
    return;
  }
  if (state.target < 0 || state.target >= static_cast<int>(app_.settings().Packer.Targets.size()))
    return;
  // TestTarget takes a 1-based number, so target 0 is number 1.
  Settings copy = app_.settings();
  // The target goes by its number, so that every message names its own
  // ftp.N keys.
  const int number = state.target + 1;
  if (app_.startWork(ProgressStage::kConnecting,
                     [copy = std::move(copy), number](const CancelToken& token,
                                                      Reporter&) -> Result<WorkResult> {
                       if (auto ok = TestTarget(token, copy, number); !ok)
                         return Fail(ok.error());
                       return WorkResult{};
                     })) {
    app_.setStatus("");
  }
}

void Console::startPublish() {
  if (!savedForWork())
    return;
  Settings copy = app_.settings();
  if (app_.startWork(
          ProgressStage::kConnecting,
          [copy = std::move(copy)](const CancelToken& token, Reporter& r) -> Result<WorkResult> {
            if (auto ok = Publish(token, copy, r); !ok)
              return Fail(ok.error());
            return WorkResult{};
          })) {
    app_.setStatus("");
  }
}

void Console::startPrune(bool dryRun) {
  if (!savedForWork())
    return;
  Settings copy = app_.settings();
  app_.clearLog();
  if (app_.startWork(ProgressStage::kPreparing,
                     [copy = std::move(copy), dryRun](const CancelToken& token,
                                                      Reporter& r) -> Result<WorkResult> {
                       // The same prune runs either way; dryRun is the only difference the option
                       // carries.
                       PruneOptions options;
                       options.dryRun = dryRun;
                       if (auto pruned = Prune(token, copy, r, options); !pruned)
                         return Fail(pruned.error());
                       return WorkResult{};
                     })) {
    app_.setStatus("");
  }
}

void Console::startEntries() {
  // entriesLoading_ blocks a second load and also tells Finished which result is the manifest. The
  // old lists are cleared only after the work is accepted.
  if (app_.view().running() || entriesLoading_)
    return;
  auto path = PathFromText(app_.settings().Resolve(app_.settings().Packer.ManifestPath));
  if (app_.startWork(ProgressStage::kFetchingList,
                     [path](const CancelToken&, Reporter&) -> Result<WorkResult> {
                       auto loaded = LoadManifestForEdit(path);
                       if (!loaded)
                         return Fail(loaded.error());
                       return WorkResult(std::move(*loaded));
                     })) {
    entriesLoading_ = true;
    state.entries.clear();
    state.filtered.clear();
    SetItems(kFileList, {});
  }
}

void Console::loadRemote() {
  if (app_.view().running())
    return;
  // Without a valid target, nothing is listed. A listing yields a vector of RemoteItem, which
  // Finished recognizes by its type.
  if (state.target < 0 || state.target >= static_cast<int>(app_.settings().Packer.Targets.size()))
    return;
  Settings copy = app_.settings();
  const int number = state.target + 1;
  std::string path = state.remotePath;
  (void)app_.startWork(ProgressStage::kListingServer,
                       [copy = std::move(copy), number, path](const CancelToken& token,
                                                              Reporter&) -> Result<WorkResult> {
                         auto listed = ListRemote(token, copy, path, number);
                         if (!listed)
                           return Fail(listed.error());
                         return WorkResult(std::move(*listed));
                       });
}

void Console::prepareDistribution() {
  if (!savedForWork())
    return;
  Settings copy = app_.settings();
  // Only the output file's name is kept, for the status text. It is cleared again if the work is
  // refused.
  distributionOutput_ = PathText(PathFromText(copy.Launcher.Output).filename());
  if (!app_.startWork(
          ProgressStage::kPreparing,
          [copy = std::move(copy)](const CancelToken&, Reporter&) mutable -> Result<WorkResult> {
            auto built = PrepareDistribution(copy);
            if (!built)
              return Fail(built.error());
            return WorkResult(PreparedDistribution{copy.SelfUpdate, built->warning});
          })) {
    distributionOutput_.clear();
  }
}

void Console::exportPublic() {
  // The export runs at once on this thread, after the form is saved.
  if (auto saved = saveFields(); !saved) {
    app_.setStatus(saved.error().message());
    return;
  }
  auto exported = ExportSignedPublicConfig(app_.settings());
  app_.setStatus(exported ? kExported : exported.error().message());
}

void Console::showKeys() {
  if (auto saved = saveFields(); !saved) {
    app_.setStatus(saved.error().message());
    return;
  }
  // The key text is taken from the just-saved settings before the keys page is built.
  state.keyText = keyStateText(app_.settings());
  app_.setPage(kPageKeys);
  app_.build();
}

// The key operations run on a worker: deriving a key file's cipher from its
// password takes seconds and a gigabyte of memory on purpose.
void Console::startKeyWork(int id) {
  std::filesystem::path file;
  // Export and import need a file, and a cancelled dialog ends the command with nothing started.
  if (id != kKeyGenerate) {
    file = PathFromText(app_.host().BrowseFile(id == kKeyExport, kKeyFileText, "*.key"));
    if (file.empty())
      return;
  }
  std::string password = Text(kKeyPassword);
  // The password field is cleared at once, whether or not the work starts.
  SetText(kKeyPassword, "");
  Settings copy = app_.settings();
  // The worker writes its message into this shared string, and Finished shows it as the status. It
  // is kept in keyDone_ only when startWork accepts the work.
  auto done = std::make_shared<std::string>();
  auto body = [copy = std::move(copy), file, password = std::move(password), id, done](
                  const CancelToken&, Reporter& r) mutable -> Result<WorkResult> {
    Result<PublicKey> pub = Fail(Error(kNoSigningKeyText));
    if (id == kKeyGenerate) {
      pub = GenerateStoredKey(copy, /*replace=*/false);
    } else if (id == kKeyExport) {
      std::filesystem::path publicFile = file;
      // The public key goes next to the chosen file with ".pub" appended, e.g. "a.key" becomes
      // "a.key.pub".
      publicFile += L".pub";
      pub = ExportStoredKey(copy, file, password, publicFile);
    } else {
      pub = ImportKeyFile(copy, file, password, /*replace=*/false);
    }
    // The password copy is zeroed whatever the outcome of the key operation.
    SecureZeroMemory(password.data(), password.size());
    if (!pub)
      return Fail(pub.error());
    const char* format = id == kKeyGenerate ? kKeyCreatedFormat
                         : id == kKeyExport ? kKeyExportedFormat
                                            : kKeyImportedFormat;
    *done = Format(format, id == kKeyExport ? PathText(file) : pub->IdText());
    r.Log(*done);
    return WorkResult{};
  };
  if (app_.startWork(ProgressStage::kPreparing, std::move(body))) {
    keyDone_ = std::move(done);
    app_.setStatus("");
  }
}

void Console::reload() {
  // Everything tied to the old settings is dropped. The file list must be loaded again, and the
  // target selection resets.
  if (app_.view().running())
    return;
  auto reloaded = ReloadAdminSettings(app_.settings().File);
  if (!reloaded) {
    app_.setStatus(reloaded.error().message());
    return;
  }
  app_.editSettings() = std::move(reloaded->settings);
  app_.setStatus(reloaded->status);
  state.entries.clear();
  state.filtered.clear();
  state.entriesLoaded = false;
  state.remoteItems.clear();
  state.remotePath.clear();
  state.target = -1;
  if (app_.view().page == kPageRemote)
    app_.setPage(kPageTargets);
  // The reporter is reset and the log restarts with the reload status and any missing keys, then
  // the title and background follow the new settings.
  app_.reporter().Reset(ProgressStage::kSettingsReloaded);
  app_.clearLog();
  app_.reporter().Log(app_.view().status);
  logMissingKeys();
  app_.host().SetTitle(app_.windowTitle());
  app_.loadBackground();
  app_.build();
}

void Console::openPreview() {
  if (app_.view().running())
    return;
  if (auto read = readFields(); !read) {
    app_.setStatus(read.error().message());
    return;
  }
  // The preview gets its own folder under the local application data folder. The preview settings
  // and icon are written there.
  auto cache = LocalAppDataFolder();
  if (!cache) {
    app_.setStatus(cache.error().message());
    return;
  }
  auto preview = PrepareLauncherPreview(app_.settings(),
                                        *cache / PathFromText(kDataFolderName) / kPreviewFolder);
  if (!preview) {
    app_.setStatus(preview.error().message());
    return;
  }
  std::vector<std::wstring> arguments = {L"--preview-config", preview->Settings.wstring(),
                                         L"--preview-icon",   preview->Icon.wstring(),
                                         L"--preview-source", Widen(app_.settings().File)};
  // Runs this same executable with the preview arguments. If it cannot start, the prepared folder
  // is removed straight away.
  auto started = StartProcess(ExecutablePath(), arguments);
  if (!started) {
    (void)RemoveTreeNoFollow(preview->Directory);
    app_.setStatus(kPreviewFailedText + started.error().message());
    return;
  }
  // The waiter owns the process handle and the folder's path; it touches no
  // window state and nothing of the console, so it may outlive the window.
  std::thread([process = std::move(*started), folder = preview->Directory]() mutable {
    // Once the preview process exits, its handle is released before its folder is removed.
    process.Wait();
    process.reset();
    (void)RemoveTreeNoFollow(folder);
  }).detach();
  diagnostics::Event(app_.view().diagnostic, "preview.opened");
  app_.setStatus(kPreviewOpenedText);
}

// ---- results ----

void Console::Finished(App& app, Result<WorkResult>& result) {
  // A failed result has no produced value, so each type check below finds nothing.
  WorkResult* produced = result ? &*result : nullptr;
  // The manifest result is recognized by the flag, not the type, so even a failed load ends the
  // loading state.
  if (std::exchange(entriesLoading_, false)) {
    state.entriesLoaded = true;
    auto* loaded = produced ? std::get_if<EditedManifest>(produced) : nullptr;
    // On failure the list is left empty but counted as loaded, so the files page does not start
    // the load again by itself.
    state.entries = loaded ? std::move(loaded->entries) : std::vector<Entry>();
    state.entriesSHA256 = loaded ? std::move(loaded->sha256) : std::string();
    if (app.view().page == kPageFiles)
      PopulateFiles(Text(kFilter), state, *this);
  }
  if (auto* items = produced ? std::get_if<std::vector<RemoteItem>>(produced) : nullptr) {
    state.remoteItems = std::move(*items);
    if (app.view().page == kPageRemote)
      PopulateRemote(state, *this);
  }
  // The saved name is taken whatever the outcome, so a failed build leaves nothing behind for the
  // next result.
  std::string output = std::exchange(distributionOutput_, {});
  if (auto* built = produced ? std::get_if<PreparedDistribution>(produced) : nullptr) {
    // The built release's hash and size go into the editable settings.
    app.editSettings().SelfUpdate.SHA256 = built->release.SHA256;
    app.editSettings().SelfUpdate.Size = built->release.Size;
    if (!built->warning.empty())
      app.reporter().Log(built->warning);
    app.setStatus(output + kPrepared);
  }
  // "Готово" alone would not say which key the console now signs with.
  if (auto done = std::exchange(keyDone_, nullptr); done && !done->empty())
    app.setStatus(*done);
  // The keys page is rebuilt with fresh text, because a key may have been created or imported.
  if (app.view().page == kPageKeys) {
    state.keyText = keyStateText(app.settings());
    app.build();
  }
  diagnostics::Event(app.view().diagnostic, "admin.status text=%s", app.view().status);
}

}  // namespace kestrune::ui::admin
