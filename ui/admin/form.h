// The administrator console's pages and forms as plain data and logic: the
// five pages' controls, reading the typed values back into the settings,
// saving them, the file-list editor and the server folder paths. Nothing
// here touches a window; the controls are reached through `FormControls`,
// which the window implements on its edit and list boxes and the tests on a
// map.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/patch/remote_fs.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "ui/number.h"
#include "ui/page.h"

namespace kestrune::ui::admin {

// Control ids of the console (the same id always means the same action).
enum : int {
  kTabPack = 10,
  kTabFiles = 11,
  kTabTargets = 12,
  kTabLauncher = 14,
  kPack = 100,
  kSavePack = 103,
  kClientDirectory = 110,
  kOutputDirectory = 111,
  kManifestPath = 112,
  kIgnoreExtensions = 113,
  kIgnorePaths = 114,
  kPackThreads = 115,
  kCompression = 116,
  kSkipUnchanged = 117,
  kUploadAfterPack = 118,
  kVerifyUnchanged = 119,
  kBrowseClient = 120,
  kBrowseOutput = 121,
  kBrowseManifest = 122,
  kAddIgnoredFile = 123,
  kOptionalFiles = 124,
  kDetails = 125,
  kFilter = 400,
  kFind = 401,
  kReread = 402,
  kFileList = 403,
  kToggleForce = 404,
  kSaveManifest = 405,
  kOpenManifest = 406,
  kTargets = 500,
  kAddTarget = 501,
  kRemoveTarget = 502,
  kTargetName = 510,
  kTargetProtocol = 511,
  kTargetHost = 512,
  kTargetPort = 513,
  kTargetUser = 514,
  kTargetPassword = 515,
  kTargetKey = 516,
  kTargetHostKey = 517,
  kTargetDirectory = 518,
  kTargetManifest = 519,
  kTargetEnabled = 520,
  kUploadThreads = 521,
  kSaveTargets = 522,
  kTestTarget = 523,
  kPublish = 524,
  kBrowseRemote = 526,
  kPruneDryRun = 527,
  kPrune = 528,
  kRemotePath = 530,
  kRemoteFolders = 531,
  kRemoteUp = 532,
  kRemoteOpen = 533,
  kRemoteChoose = 534,
  kRemoteBack = 535,
  kSettingsURLs = 600,
  kTemplate = 601,
  kOutput = 602,
  kPublicSettings = 603,
  kBackgroundURLs = 604,
  kRegistration = 605,
  kCommunity = 606,
  kAccount = 607,
  kReleaseURLs = 608,
  kReleaseVersion = 609,
  kPrepareExe = 610,
  kExportPublic = 611,
  kSaveLauncher = 612,
  kTelegram = 613,
  kSupport = 614,
  kDiscordSupport = 615,
  kIconPNG = 616,
  kBrowseIcon = 617,
  kHosts = 624,
  kKeys = 625,
  kKeyPassword = 626,
  kKeyGenerate = 627,
  kKeyExport = 628,
  kKeyImport = 629,
  kKeysBack = 630,
  kPreview = 620,
  kReloadAdmin = 621,
};

// Pages of the console.
enum : int {
  kPagePack = 0,
  kPageFiles = 1,
  kPageTargets = 2,
  kPageRemote = 3,
  kPageLauncher = 4,
  kPageKeys = 5,
};

inline constexpr const char* kNewTargetName = "Новый сервер";

// What the forms ask of the page's controls.
class FormControls {
 public:
  virtual ~FormControls() = default;
  virtual bool Has(int id) const = 0;
  virtual std::string Text(int id) const = 0;
  virtual void SetText(int id, std::string_view text) = 0;
  // Replaces a list box's lines.
  virtual void SetItems(int id, const std::vector<std::string>& lines) = 0;
  // A list box's selected line, or -1.
  virtual int Selection(int id) const = 0;
  virtual void Select(int id, int index) = 0;
};

// The console's own state beside the settings being edited.
struct ConsoleState {
  int page = kPagePack;
  int target = -1;
  std::vector<Entry> entries;
  std::string entriesSHA256;  // of the link.csv bytes `entries` came from
  bool entriesLoaded = false;
  std::vector<int> filtered;  // positions in `entries` of the shown lines
  std::string remotePath;
  std::vector<RemoteItem> remoteItems;
  bool packLogDetails = false;
  std::string keyText;  // what the signing key page says about the stored key
};

struct AdminPageInput {
  const Settings* settings = nullptr;
  const ConsoleState* state = nullptr;
  int width = 0;  // client size in logical pixels
  int height = 0;
};

// The controls of the console's current page, its header included, and
// its labels (class kLabel), in creation order. Check buttons carry their
// state; the target list selects `state.target` (clamped by the caller).
std::vector<ControlSpec> AdminPage(const AdminPageInput& in);

// Copies the visible page's fields into `s`. Every field is read; a number
// that does not read or lies outside its range keeps its previous value, so
// nothing the administrator did not type ever reaches the settings; the
// first such range message is returned.
Status ReadFields(Settings& s,
                  const ConsoleState& state,
                  const std::map<int, bool>& checks,
                  const FormControls& controls);

// ReadFields, then admin.cfg, then the protected password store. A form
// error stops before anything is written. Passwords go only to the store.
Status SaveFields(Settings& s,
                  const ConsoleState& state,
                  const std::map<int, bool>& checks,
                  const FormControls& controls);

// Where target `number`'s password comes from, for the line under its fields:
// the protected store, or the environment variable when none is given.
std::string PasswordSourceText(const Target& t, int number);

// The target the "Добавить" button appends.
Target DefaultTarget();

// Reads link.csv of the settings into the state; on failure the list is
// empty and the loader's message is returned.
Status LoadEntries(const Settings& s, ConsoleState& state);

// Fills the file list with the rows whose path contains `filter` (any
// case); `filtered` maps the shown lines back to the rows.
void PopulateFiles(std::string_view filter, ConsoleState& state, FormControls& controls);

// Flips force of the row behind shown line `index` and shows the list again
// with the same line selected; false (nothing changed) for no valid line.
bool ToggleForce(int index, std::string_view filter, ConsoleState& state, FormControls& controls);

// The server folder list: two blanks and the name of each folder.
void PopulateRemote(const ConsoleState& state, FormControls& controls);

// `base` and a folder name joined by "/" and cleaned.
std::string JoinRemote(std::string_view base, std::string_view name);
// The parent folder of a slash-separated path; the top's parent is "/".
std::string ParentRemote(std::string_view path);

// The log lines that name the keys admin.cfg lacks (none when it lacks none).
std::vector<std::string> MissingKeyLines(const Settings& s);

// admin.cfg read again with its stored passwords, and the status text to
// show; on failure the error names the file.
struct ReloadedSettings {
  Settings settings;
  std::string status;
};
Result<ReloadedSettings> ReloadAdminSettings(const std::string& path);

// Appends a file chosen inside the client folder to the exclusions text:
// the new exclusions text, or the message that the file lies outside.
Result<std::string> AddIgnoredFile(const Settings& s,
                                   std::string_view current,
                                   const std::string& chosen);

}  // namespace kestrune::ui::admin
