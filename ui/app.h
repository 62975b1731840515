// The launcher window's application object and its state machine.
//
// `App` holds everything the window shows and decides: the settings in
// force, the running operation, the command queue with its generations,
// the single-slot result queues, and the deferred pass and tick that finish
// background work on the window thread. It never calls Win32 itself: what
// it needs of the window goes through `WindowHost`, so the whole machine
// runs in tests without a window.
//
// Threads: one window thread calls every member. Workers see only their
// own copy of the settings, the shared Reporter and the result queues.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/launcher/self_update.h"
#include "core/settings/settings.h"
#include "core/update/operation.h"
#include "core/update/progress.h"
#include "diagnostics/session.h"
#include "ui/ids.h"
#include "ui/page.h"
#include "ui/slot.h"

namespace kestrune::ui {

// The status after a successful Save, on the player's options page and in
// the console alike.
inline constexpr const char* kStatusSaved = "Настройки сохранены";

// A control as the state machine knows it: the window handle, opaque here.
using ControlHandle = void*;

// Where the player settings come from (read from the launcher's own file).
struct Bootstrap {
  std::vector<std::string> urls;
  bool httpFallback = false;
  std::vector<PublicKey> keys;  // release keys of the trailer; none: nothing is checked
  std::string executable;
  std::string profile;
};

struct configResult {
  std::optional<Settings> settings;
  // Each a text of its own, logged (and translated) one by one.
  std::vector<std::string> warnings;
  std::optional<Error> err;
  std::string icon;  // bytes of a preview icon, or empty
};

// What the settings in force say about this launcher's release.
struct releaseCheck {
  // A release other than the running one is announced.
  bool needed = false;
  // The recorded failure of that release, which holds back an automatic
  // retry until the player asks for it.
  std::optional<std::string> failure;
};

struct launcherResult {
  LauncherReplacement plan;
  std::optional<Error> err;
};

struct linkResult {
  std::string url;
  std::optional<Error> err;
};

struct languageSelection {
  int index = -1;
  ControlHandle source = nullptr;
  std::uint64_t generation = 0;
};

struct queuedCommand {
  int id = 0;
  int code = 0;
  ControlHandle source = nullptr;
  std::uint64_t generation = 0;
};

// What the state machine asks of the window. The Win32 layer implements it
// on the real window; tests implement it on a record of calls.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Posts a wake-up message; false when posting failed.
  virtual bool Post(Wake message) = 0;
  // Destroys the page's controls and creates `specs`; fills `controls`.
  virtual void CreateControls(const std::vector<ControlSpec>& specs,
                              std::map<int, ControlHandle>& controls) = 0;
  virtual void Enable(ControlHandle control, bool enabled) = 0;
  virtual void Invalidate(bool erase) = 0;
  // First showing: ShowWindow and UpdateWindow.
  virtual void Show() = 0;
  // DestroyWindow; the window's WM_DESTROY then calls App::onDestroy.
  virtual void Destroy() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Replaces the log box's text and scrolls to its end.
  virtual void SetLogText(ControlHandle box, const std::string& text) = 0;
  virtual Status ShellOpen(const std::string& file,
                           const std::string& parameters,
                           const std::string& directory) = 0;
  // Width in logical pixels of a link caption in the link button font.
  virtual double MeasureLink(std::string_view text) = 0;
  virtual void ResetWindowSize() = 0;
  // The language combo box: its selected index (-1 for none) and whether its
  // list is dropped down.
  virtual int LanguageSelection(ControlHandle) { return -1; }
  virtual bool LanguageDropped(ControlHandle) { return false; }
  virtual void Focus(ControlHandle) {}
  // Draws a control again (an owner-drawn check button after its state
  // changed).
  virtual void Redraw(ControlHandle) {}
  // (Re)loads the background picture of the settings in force; the status
  // text of a problem, or "" when the picture (or none) is in place.
  virtual std::string LoadBackground() { return ""; }

  // Edit and list boxes of the administrator's forms.
  virtual std::string Text(ControlHandle) { return ""; }
  virtual void SetText(ControlHandle, const std::string&) {}
  virtual void SetItems(ControlHandle, const std::vector<std::string>&) {}
  virtual int Selection(ControlHandle) { return -1; }
  virtual void Select(ControlHandle, int) {}
  // The system's folder and file dialogs; "" when cancelled.
  virtual std::string BrowseFolder() { return ""; }
  virtual std::string BrowseFile(bool, const std::string&, const std::string&) { return ""; }
  // Replaces the window's icons with those of an icon file.
  virtual Status SetIconsFromFile(const std::string&) { return {}; }
};

// The background work the window starts. The defaults are the program's own
// (see DefaultServices); tests give their own bodies, which run on real
// worker threads exactly as the program's do.
struct Services {
  std::function<Result<configResult>(const CancelToken&, const Bootstrap&)> loadSettings;
  std::function<Status(const CancelToken&, const Settings&, bool full, Reporter&)> update;
  std::function<linkResult(const CancelToken&, const Settings&, std::string_view key)> resolveLink;
  // Whether the settings announce a launcher release other than this one;
  // forced clears a recorded failure first.
  std::function<releaseCheck(const Settings&, const Bootstrap&, bool forced)> checkRelease;
  // Downloads, checks and stages the announced release beside the running
  // executable.
  std::function<
      Result<LauncherReplacement>(const CancelToken&, const Settings&, const Bootstrap&, Reporter&)>
      downloadRelease;
  std::function<Status(const LauncherReplacement&)> startReplacement;
  std::function<std::string()> windowsLanguage;
};

// Which operation runs.
enum class Work { kNone, kSettings, kUpdate, kSelfUpdate, kAdmin };

class App;

// A mode that takes part of the window over: the administrator console or
// the preview of the player window. The App asks it first; whatever it
// leaves alone is the player's.
class Mode {
 public:
  virtual ~Mode() = default;
  // The page's controls, or nothing to show the player's pages.
  virtual std::optional<std::vector<ControlSpec>> Page(App&) { return std::nullopt; }
  // After the page's controls were created.
  virtual void Built(App&) {}
  // true when it carried the command out.
  virtual bool Command(App&, int, int) { return false; }
  // Every tick, before a finished operation is completed.
  virtual void Tick(App&) {}
  // After an operation was completed and its status set.
  virtual void Finished(App&, Work) {}
  // Before a rebuild the window asks for, so typed values survive it.
  virtual void BeforeRebuild(App&) {}
  // Controls that stay enabled while an operation runs.
  virtual bool AlwaysEnabled(int) const { return false; }
  // The window title, or nothing for the player's.
  virtual std::optional<std::string> Title(const App&) const { return std::nullopt; }
  // An icon that came with a settings result.
  virtual Status ApplyIcon(App&, const std::string&) { return {}; }
  // A check or update asked for; true when the mode answered it instead.
  virtual bool RefuseUpdate(App&) { return false; }
};

class App {
 public:
  App(WindowHost& host, Services services, Settings settings, diagnostics::SessionPtr diagnostic);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Cancels and joins every worker before the queues they write go away.
  ~App() = default;

  // ---- entry points of the window procedure ----
  // WM_COMMAND after the id and code were split off: the notification filter.
  void onCommandMessage(int id, int code, ControlHandle source);
  // WM_CLOSE: mark closing, cancel, and let the deferred pass destroy.
  void onClose();
  // WM_DESTROY: the window is gone; nothing more is processed.
  void onDestroy();
  // WM_TIMER of the tick timer.
  void onTickTimer() { tickPending = true; }
  // WM_COMMAND from the language selector: a choice is recorded and applied
  // by the deferred pass, outside the combo box's own notification.
  void languageCommand(int code);
  // WM_SIZE / WM_DPICHANGED with a changed client size.
  void requestLayout();

  // The first action after the window exists: show it at once and start
  // loading the settings (or show the start-up error).
  void begin(std::optional<Error> startupError);

  // ---- the running half ----
  void processDeferredEvents();
  void tick();
  void queueCommand(int id, int code, ControlHandle source);
  void dispatchCommands();
  void command(int id, int code);

  // ---- commands and operations ----
  // Starts a check and update; true when this call started one.
  bool start(bool full);
  // Starts loading the settings; true when this call started it.
  bool startConfig();
  Status applyLoadedSettings(configResult result);
  void showInitialWindow();
  void setBusy();
  void launch();
  bool startLauncherUpdate(bool forced);
  // Shows that the announced release was not installed, with the reason as
  // a second log line.
  void launcherUpdateWarning(std::string_view detail);
  // The options page's Save: its fields into the player's preferences file,
  // then back to the main page; a bad number keeps every setting as it was.
  void saveOptions();
  std::string playerMessage(std::string_view text) const;
  std::string windowTitle() const;
  void build();
  // Applies a language choice: saves it and rebuilds the page in it.
  void applyLanguageSelection(int index);
  // Reloads the background picture; a problem goes to the status line.
  void loadBackground();

  // Starts a long operation of a mode on the worker: sets `running`, resets
  // the reporter at `stage` and marks the controls busy. False when one
  // runs already.
  bool startWork(Work kind,
                 ProgressStage stage,
                 std::function<Status(const CancelToken&, Reporter&)> body);
  void cancelWork() { cancelOperation(); }
  // Fills the log box again from the whole log, with or without the detail
  // lines as `logDetails` now says.
  void refillLog();
  // Starts a settings load of a mode (the preview's background and reload):
  // the result goes through `configEvents` and is applied like any other.
  bool startSettingsWork(ProgressStage stage, std::function<configResult(const CancelToken&)> body);
  WindowHost& host() { return host_; }

  bool registered() const { return registered_; }
  // Whether a worker thread (operation or link resolution) may still run.
  bool workersRunning() const { return work_.Running() || linkWork_.Running(); }

  // ---- state (window thread only) ----
  // The administrator console or the preview, when one runs.
  Mode* mode = nullptr;
  bool admin = false;
  Settings s;
  diagnostics::SessionPtr diagnostic;
  Bootstrap bootstrap;
  bool initializing = true;
  bool configLoaded = false;
  double scale = 1;
  int width = 1040;
  int height = 690;

  bool running = false;
  Work current = Work::kNone;
  bool closing = false;
  bool pendingLaunch = false;
  // Play was pressed while the settings were missing: the check and update
  // that Play asks for follows the settings load, and the game after it.
  bool playAfterConfig = false;
  bool configLoading = false;
  bool configEventReady = false;
  bool selfUpdating = false;
  bool linkLoading = false;
  Progress snapshot;
  std::string status;
  std::string launcherWarning;

  std::optional<configResult> configEvent;
  std::optional<launcherResult> launcherEvent;

  bool tickPending = false;
  bool processingEvents = false;
  bool layoutPending = false;
  bool building = false;
  std::uint64_t commandGeneration = 0;
  std::vector<queuedCommand> commandQueue;
  std::optional<languageSelection> languagePending;

  int page = 0;
  std::map<int, ControlHandle> controls;
  std::map<int, std::string> buttons;
  std::map<int, bool> checks;
  // Texts painted on the page background (class kLabel).
  std::vector<ControlSpec> labels;
  // Tooltips of the page's controls, by id.
  std::map<int, std::string> tooltips;
  // Bytes per second since the operation started (steady clock); 0 while
  // nothing can be measured.
  double transferRate = 0;
  std::string logText;
  std::string logSource;
  // Whether the log shows the reporter's detail lines (the console's
  // "Подробно").
  bool logDetails = false;
  // The operation log as far as the tick has copied it.
  std::deque<std::string> logLines;

  // Shared with the workers.
  Reporter report;
  SingleSlot<configResult> configEvents;
  SingleSlot<launcherResult> launcherEvents;
  SingleSlot<linkResult> linkEvents;

 private:
  void record(std::string_view text);
  void cancelOperation();
  void finishOperation();
  void refreshLog();

  WindowHost& host_;
  Services services_;
  bool registered_ = true;
  std::uint64_t logMark_ = 0;

  // Link resolution does not show progress; it reports into its own reporter.
  Reporter linkReport_;
  // Declared last: destroyed first, so that every worker is cancelled and
  // joined while the queues and the reporter it uses still exist.
  Operation<void> work_{report};
  Operation<void> linkWork_{linkReport_};
};

}  // namespace kestrune::ui
