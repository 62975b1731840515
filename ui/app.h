// The launcher window's application object and its state machine.
//
// `App` holds everything the window shows and decides: the settings in
// force, the window's phase, the command queue with its generations, and
// the deferred pass and tick that finish background work on the window
// thread. Its state is private: the painter, the modes and the tests read
// it through `view()` and change it only by the commands below. Background
// work runs in one Operation whose result is a `WorkResult`, taken by the
// tick. It never calls Win32 itself: what it needs of the window goes
// through `WindowHost`, so the whole machine runs in tests without a window.
//
// Threads: one window thread calls every member. Workers see only their
// own copy of the settings and the shared Reporter.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/launcher/self_update.h"
#include "core/net/http_client.h"
#include "core/patch/packer.h"
#include "core/patch/remote_fs.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/operation.h"
#include "core/update/progress.h"
#include "diagnostics/session.h"
#include "ui/ids.h"
#include "ui/page.h"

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

// Settings a load produced: the settings, the warnings of the load (each a
// text of its own, logged and translated one by one) and the bytes of a
// preview icon, or none.
struct LoadedConfig {
  Settings settings;
  std::vector<std::string> warnings;
  std::string icon;
};

// What the settings in force say about this launcher's release.
struct ReleaseCheck {
  // A release other than the running one is announced.
  bool needed = false;
  // The recorded failure of that release, which holds back an automatic
  // retry until the player asks for it.
  std::optional<std::string> failure;
};

// A player launcher the console built, with what the settings record of it.
struct PreparedDistribution {
  LauncherRelease release;
  std::string warning;
};

// What a piece of the window's background work produces: loaded settings,
// a staged launcher release, the file list (with the digest of the bytes
// it was read from), a server folder's listing, a built player launcher,
// or nothing beyond its success.
using WorkResult = std::variant<std::monostate,
                                LoadedConfig,
                                LauncherReplacement,
                                EditedManifest,
                                std::vector<RemoteItem>,
                                PreparedDistribution>;

// Where the window is in its life, and which work runs. See the picture
// in app.cpp for the transitions.
enum class Phase {
  kStarting,         // created, not shown yet
  kIdle,             // shown, nothing runs
  kLoadingSettings,  // the settings load (the preview's reload and background too)
  kUpdating,         // check and update
  kPausing,          // the player paused the update: its worker is stopping
  kPaused,           // the update stopped at the player's pause, its partial files kept;
                     // Resume starts it again and the download picks up where it stopped
  kSelfUpdating,     // downloading and staging the launcher's release
  kAdminWork,        // one of the console's operations
  kStartingGame,     // the shell opens the game off the window thread; its result not back yet
  kClosingWork,      // asked to close while work runs: stopping it
  kClosing,          // asked to close with nothing running: destroyed at the next pass
  kClosed,           // the window is gone; nothing more is processed
};

// What follows the running work when it succeeds.
enum class FollowUp {
  kNothing,
  kPlay,            // the game starts after this check and update
  kUpdateThenPlay,  // Play while the settings were missing: check, update, game
};

struct LanguageSelection {
  int index = -1;
  ControlHandle source = nullptr;
  std::uint64_t generation = 0;
};

struct QueuedCommand {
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
  // The same off the window thread where the host can: `done` gets the
  // result later, on the window thread (here at once).
  virtual void ShellOpenLater(const std::string& file,
                              const std::string& parameters,
                              const std::string& directory,
                              std::function<void(Status)> done) {
    done(ShellOpen(file, parameters, directory));
  }
  // Width in logical pixels of a link caption in the link button font.
  virtual double MeasureLink(std::string_view text) = 0;
  // Width in logical pixels of the footer's version text as it is painted.
  virtual int FooterWidth() { return 0; }
  virtual void ResetWindowSize() = 0;
  // The language combo box: its selected index (-1 for none) and whether its
  // list is dropped down.
  virtual int LanguageSelection(ControlHandle) { return -1; }
  virtual bool LanguageDropped(ControlHandle) { return false; }
  virtual void Focus(ControlHandle) {}
  // Whether the window is the active one (a focus moved while it is not
  // would activate it).
  virtual bool Active() { return true; }
  // The control of the page that has the keyboard focus, or none.
  virtual ControlHandle Focused() { return nullptr; }
  // Draws a control again (an owner-drawn check button after its state
  // changed).
  virtual void Redraw(ControlHandle) {}
  // (Re)loads the background picture of the settings in force; the status
  // text of a problem found at once, or "". A host that reads the picture
  // off the window thread reports later through App::backgroundLoaded.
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
  std::function<Result<LoadedConfig>(const CancelToken&, const Bootstrap&)> loadSettings;
  std::function<Status(const CancelToken&, const Settings&, bool full, Reporter&)> update;
  std::function<LinkAddress(const CancelToken&, const Settings&, std::string_view key)> resolveLink;
  // Whether the settings announce a launcher release other than this one;
  // forced clears a recorded failure first.
  std::function<ReleaseCheck(const Settings&, const Bootstrap&, bool forced)> checkRelease;
  // Downloads, checks and stages the announced release beside the running
  // executable.
  std::function<
      Result<LauncherReplacement>(const CancelToken&, const Settings&, const Bootstrap&, Reporter&)>
      downloadRelease;
  std::function<Status(const LauncherReplacement&)> startReplacement;
  std::function<std::string()> windowsLanguage;
};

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
  // After a work of the mode's own (console work) or a settings load ended,
  // its status set; `result` is the work's, for the mode to take what it
  // produced.
  virtual void Finished(App&, Result<WorkResult>&) {}
  // Before a rebuild the window asks for, so typed values survive it.
  virtual void BeforeRebuild(App&) {}
  // Controls that stay enabled while an operation runs.
  virtual bool AlwaysEnabled(int) const { return false; }
  // The window title, or nothing for the player's.
  virtual std::optional<std::string> Title(const App&) const { return std::nullopt; }
  // An icon that came with a settings result.
  virtual Status ApplyIcon(App&, const std::string&) { return {}; }
  // A check or update, asked for by the player or started by the settings'
  // automatic check; true when the mode refuses it (and, when the player
  // asked, says why).
  virtual bool RefuseUpdate(App&, bool /*asked*/) { return false; }
};

// How the window starts: where its settings come from and what it is.
struct AppSetup {
  Bootstrap bootstrap;
  // The administrator console (its own texts, no self-update).
  bool admin = false;
  // The settings given to the App are already the ones in force.
  bool configLoaded = false;
  double scale = 1;
  int width = 1040;
  int height = 690;
};

// Everything the window shows and decides, as the painter, the modes and the
// tests read it. Only the App changes it.
struct AppState {
  // The administrator console or the preview, when one runs.
  Mode* mode = nullptr;
  bool admin = false;
  Settings s;
  diagnostics::SessionPtr diagnostic;
  Bootstrap bootstrap;
  Phase phase = Phase::kStarting;
  // What the running work leads to when it succeeds.
  FollowUp followUp = FollowUp::kNothing;
  // The kind of the update that runs or is paused (quick or full check),
  // which Resume starts again; a paused update's follow-up waits in followUp.
  bool updateFull = false;
  bool configLoaded = false;
  double scale = 1;
  int width = 1040;
  int height = 690;

  // The player used the keyboard in the window: from then on the focused
  // control shows its ring. Until then none looks focused (the mouse
  // needs no ring), as Windows hides focus cues until a key is pressed.
  bool keyboardCues = false;
  // A link's address is being resolved (beside any other work).
  bool linkLoading = false;
  // The page's controls are being created; commands wait.
  bool building = false;
  Progress snapshot;
  std::string status;
  std::string launcherWarning;

  int page = 0;
  std::map<int, ControlHandle> controls;
  std::map<int, std::string> buttons;
  std::map<int, bool> checks;
  // The options page as the player left it at its last rebuild, until Save
  // or Back; none while no rebuild happened on the page.
  std::optional<OptionsDraft> optionsDraft;
  // Texts painted on the page background (class kLabel).
  std::vector<ControlSpec> labels;
  // Tooltips of the page's controls, by id.
  std::map<int, std::string> tooltips;
  // Bytes per second since the operation started (steady clock); 0 while
  // nothing can be measured.
  double transferRate = 0;
  // Whether the log shows the reporter's detail lines (the console's
  // "Подробно").
  bool logDetails = false;
  // The operation log as far as the tick has copied it.
  std::deque<std::string> logLines;
  // Commands received and not yet carried out.
  std::vector<QueuedCommand> commandQueue;

  // Work runs (also while the window waits for it to stop before closing).
  bool running() const;
  // Close was asked for or the window is gone: no more commands.
  bool closing() const;
  // The settings are being loaded (or, without settings, the load is being
  // stopped for the close: no other work runs without them).
  bool loadingSettings() const {
    return phase == Phase::kLoadingSettings || (phase == Phase::kClosingWork && !configLoaded);
  }
  bool selfUpdating() const { return phase == Phase::kSelfUpdating; }
  // Which of Pause and Resume the main page offers beside Stop, in place of
  // the full check (unused while an update runs or waits).
  PauseButton pauseButton() const;
};

// The progress panel's heading: "Пауза" while the update pauses or is
// paused, else the snapshot's own (ProgressTitle).
std::string ProgressHeading(const AppState& state);

class App : private AppState {
 public:
  App(WindowHost& host,
      Services services,
      Settings settings,
      diagnostics::SessionPtr diagnostic,
      AppSetup setup = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Cancels and joins every worker before what it reports to goes away.
  ~App() = default;

  // The window's state, read only.
  const AppState& view() const { return *this; }
  const Settings& settings() const { return s; }
  WindowHost& host() { return host_; }
  // Shared with the workers: what they log and how far they are.
  Reporter& reporter() { return report_; }
  bool registered() const { return phase != Phase::kClosed; }
  // Whether a worker thread (operation or link resolution) may still run.
  bool workersRunning() const { return work_.Running() || linkWork_.Running(); }
  std::string playerMessage(std::string_view text) const;
  // What the player's pages are built from, as things stand.
  PageInput pageInput();
  std::string windowTitle() const;

  // ---- entry points of the window procedure ----
  // WM_COMMAND after the id and code were split off: the notification filter.
  void onCommandMessage(int id, int code, ControlHandle source);
  // WM_CLOSE: stop the work and let the deferred pass destroy the window.
  void onClose();
  // WM_DESTROY: the window is gone; nothing more is processed.
  void onDestroy();
  // WM_TIMER of the tick timer.
  void onTickTimer() { tickPending_ = true; }
  // WM_SIZE with the client size in logical pixels; a changed size is laid
  // out again by the deferred pass. True when the size changed.
  bool onResize(int width, int height);
  // WM_DPICHANGED and the first showing: the window's scale.
  void setScale(double scale) { AppState::scale = scale; }
  // WM_SIZE / WM_DPICHANGED with a changed client size.
  void requestLayout();
  // The console or the preview, or none; set before the first showing.
  void setMode(Mode* m) { mode = m; }

  // The first action after the window exists: show it at once and start
  // loading the settings (or show the start-up error).
  void begin(std::optional<Error> startupError);
  void showInitialWindow();

  // ---- the running half ----
  void processDeferredEvents();
  void tick();
  void command(int id, int code);

  // ---- commands of the player's window ----
  // Starts a check and update; true when this call started one. `asked`:
  // the player asked for it (not the settings' automatic check).
  bool start(bool full, bool asked = true);
  // Starts loading the settings; true when this call started it.
  bool startConfig();
  // Starts downloading the announced launcher release; true when it started.
  bool startLauncherUpdate(bool forced);
  // Starts the game in the client folder (off the window thread where the
  // host can); gameStarted takes the result.
  void launch();
  void build();
  // A key was pressed in the window: the focus ring shows from now on.
  void keyboardUsed();
  // Puts the keyboard focus on the main page's main action (Play) when the
  // page shows it and it is available; the window gets it when it is
  // activated with no control focused.
  void focusMainAction();

  // ---- commands of the modes ----
  // The settings in force, for the console's form and the preview.
  Settings& editSettings() { return s; }
  void setStatus(std::string text) { status = std::move(text); }
  // Shows page `index` at the next build.
  void setPage(int index) { page = index; }
  // Flips a check button's state and draws it again; false when `id` is
  // not a check button of the page.
  bool toggleCheck(int id);
  // Whether the log shows the detail lines; fills the log box again.
  void showLogDetails(bool on);
  // Forgets the log lines copied so far (a new operation's log follows).
  void clearLog() { logLines.clear(); }
  // Starts an operation of the console on the worker: resets the reporter
  // at `stage` and marks the controls busy. False when one runs already.
  bool startWork(ProgressStage stage,
                 std::function<Result<WorkResult>(const CancelToken&, Reporter&)> body);
  // Starts a settings load of a mode (the preview's background and
  // reload); the result is applied like the player's own load.
  bool startSettingsWork(ProgressStage stage,
                         std::function<Result<LoadedConfig>(const CancelToken&)> body);
  void cancelWork() { work_.Cancel(); }
  // Reloads the background picture; a problem goes to the status line, now
  // or (read off the window thread) in backgroundLoaded.
  void loadBackground();
  // The background picture's load ended: `problem` is its status text, or "".
  void backgroundLoaded(const std::string& problem);

 private:
  void record(std::string_view text);
  void gameStarted(Status opened);
  bool startOperation(Phase phase,
                      ProgressStage stage,
                      std::function<Result<WorkResult>(const CancelToken&, Reporter&)> body);
  void finishOperation(Result<WorkResult> result);
  void finishLink(const LinkAddress& link);
  void queueCommand(int id, int code, ControlHandle source);
  void dispatchCommands();
  void languageCommand(int code);
  void applyLanguageSelection(int index);
  Status applyLoadedSettings(LoadedConfig loaded);
  void launcherUpdateWarning(std::string_view detail);
  void saveOptions();
  void setBusy();
  // Enters `next`; a change of the main page's pause button rebuilds the page.
  void setPhase(Phase next);
  void showPauseButton();
  void pause();
  void resume();
  void refreshLog();
  void refillLog();
  bool optionsShown() const;
  void keepOptionsDraft();

  WindowHost& host_;
  Services services_;
  std::uint64_t logMark_ = 0;
  std::string logText_;
  std::string logSource_;
  bool tickPending_ = false;
  bool processingEvents_ = false;
  bool layoutPending_ = false;
  std::uint64_t commandGeneration_ = 0;
  std::optional<LanguageSelection> languagePending_;
  // The page the controls were last built for (-1: none yet).
  int builtPage_ = -1;

  Reporter report_;
  // Link resolution does not show progress; it reports into its own reporter.
  Reporter linkReport_;
  // Declared last: destroyed first, so that every worker is cancelled and
  // joined while the reporters it uses still exist.
  Operation<WorkResult> work_{report_};
  Operation<LinkAddress> linkWork_{linkReport_};
};

}  // namespace kestrune::ui
