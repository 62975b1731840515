#include "ui/app.h"

#include <iterator>
#include <utility>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/settings/config_writer.h"
#include "core/settings/player_message.h"
#include "core/settings/preferences.h"
#include "core/settings/translations.h"
#include "core/update/dropped_files.h"
#include "ui/links.h"
#include "ui/number.h"
#include "ui/paint_model.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kStatusStopping = "Останавливаю…";
constexpr const char* kStatusClosing = "Останавливаю операцию…";
constexpr const char* kStatusNothingToStop = "Нет активной операции для остановки.";
constexpr const char* kStatusDone = "Готово";
constexpr const char* kStatusPausing = "Приостанавливаю загрузку…";
constexpr const char* kStatusPaused = "Загрузка приостановлена";
// Stop on a paused update: it stays stopped, as after Stop while it ran.
constexpr const char* kStatusStopped = "Остановлено";
// A thread count the options page takes, and what it says about one that
// does not read, naming the field.
constexpr long long kMinThreads = 1;
constexpr long long kMaxThreads = 32;
constexpr const char* kFieldNumberText = "%s: введите число от %d до %d";
constexpr const char* kStatusGameStarted = "Игра запущена";
constexpr const char* kStatusClientMissing = "Игровой клиент не найден: ";
constexpr const char* kStatusLaunchFailed =
    "Не удалось запустить игру. Проверьте путь и права доступа.";
constexpr const char* kStatusNoAddresses =
    "Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.";

bool isStop(int id) {
  return id == kStopPack || id == kStopPlayer || id == kStopPublish;
}

}  // namespace

// The window's phases:
//
//   kStarting --showInitialWindow--> kIdle
//
//   kIdle --startConfig / startSettingsWork--> kLoadingSettings --+
//   kIdle --start----------------------------> kUpdating ---------+
//   kIdle --startLauncherUpdate--------------> kSelfUpdating -----+-- finished (tick) --> kIdle
//   kIdle --startWork (console)--------------> kAdminWork --------+     and its follow-up:
//                                                                       settings -> self-update,
//                                                                       or check and update;
//                                                                       update -> game (Play)
//
//   kUpdating --pause--> kPausing --finished, stopped--> kPaused --resume--> kUpdating
//                        (finished otherwise: as kUpdating)  kPaused --stop--> kIdle
//   kPausing --stop--> kUpdating (the stop the pause began, ending as a stop)
//   kPaused: no work runs; any start leaves it as from kIdle
//
//   kIdle --launch--> kStartingGame --gameStarted--> kIdle (or destroyed: close on launch)
//
//   any work phase --onClose--> kClosingWork --finished--> kClosed (destroyed)
//   kStarting, kIdle, kStartingGame --onClose--> kClosing --deferred pass--> kClosed
//   any --WM_DESTROY (onDestroy)--> kClosed
//
// The work itself runs in one Operation; its finish is one transition, so
// the tick that sees it finished finds its result and starts a follow-up at
// once.

bool AppState::running() const {
  switch (phase) {
    case Phase::kLoadingSettings:
    case Phase::kUpdating:
    case Phase::kPausing:
    case Phase::kSelfUpdating:
    case Phase::kAdminWork:
    case Phase::kClosingWork:
      return true;
    default:
      return false;
  }
}

PauseButton AppState::pauseButton() const {
  switch (phase) {
    case Phase::kUpdating:
    case Phase::kPausing:
      return PauseButton::kPause;
    case Phase::kPaused:
      return PauseButton::kResume;
    default:
      return PauseButton::kNone;
  }
}

std::string ProgressHeading(const AppState& state) {
  if (state.phase == Phase::kPausing || state.phase == Phase::kPaused)
    return kPauseCaption;
  return ProgressTitle(state.snapshot);
}

bool AppState::closing() const {
  return phase == Phase::kClosingWork || phase == Phase::kClosing || phase == Phase::kClosed;
}

App::App(WindowHost& host,
         Services services,
         Settings settings,
         diagnostics::SessionPtr session,
         AppSetup setup)
    : host_(host), services_(std::move(services)) {
  s = std::move(settings);
  diagnostic = std::move(session);
  bootstrap = std::move(setup.bootstrap);
  admin = setup.admin;
  configLoaded = setup.configLoaded;
  scale = setup.scale;
  width = setup.width;
  height = setup.height;
}

void App::record(std::string_view text) {
  diagnostics::Event(diagnostic, "%s", text);
}

std::string App::playerMessage(std::string_view text) const {
  // The console shows its own source texts.
  if (admin)
    return std::string(text);
  return PlayerMessage(translate(s.Language, text), s, bootstrap.urls);
}

std::string App::windowTitle() const {
  if (mode) {
    if (auto title = mode->Title(*this))
      return *title;
  }
  return PlayerWindowTitle(configLoaded, s.Title, bootstrap.executable);
}

// ---- window procedure entry points ----

void App::onCommandMessage(int id, int code, ControlHandle source) {
  if (building || closing())
    return;
  if (source) {
    auto it = controls.find(id);
    // A message from a control of a page that has been rebuilt since.
    if (it == controls.end() || it->second != source)
      return;
  }
  if (id == kLanguage) {
    languageCommand(code);
    return;
  }
  bool wanted = code == kClicked || (code == kSelChange && id == kTargetList) ||
                (code == kDoubleClick && id == kRemoteList);
  if (wanted)
    queueCommand(id, code, source);
}

void App::onClose() {
  if (closing())
    return;
  diagnostics::Event(diagnostic, "window.close-request running=%t", running());
  followUp = FollowUp::kNothing;
  if (running()) {
    phase = Phase::kClosingWork;
    work_.Cancel();
    status = kStatusClosing;
  } else {
    phase = Phase::kClosing;
  }
  // A link resolution must not outlive the window it reports to.
  linkWork_.Cancel();
  host_.Invalidate(false);
  (void)host_.Post(Wake::kCommand);
}

void App::onDestroy() {
  record("window.destroy");
  phase = Phase::kClosed;
  work_.Cancel();
  linkWork_.Cancel();
}

void App::requestLayout() {
  if (layoutPending_ || closing())
    return;
  layoutPending_ = host_.Post(Wake::kLayout);
}

bool App::onResize(int w, int h) {
  bool changed = w != width || h != height;
  width = w;
  height = h;
  return changed;
}

void App::begin(std::optional<Error> startupError) {
  if (startupError) {
    status = startupError->message();
    showInitialWindow();
    return;
  }
  // The window shows the settings-loading state at once: a player who sees
  // nothing for the seconds a slow mirror takes would start it again.
  showInitialWindow();
  (void)startConfig();
}

// ---- command queue and deferred pass ----

void App::queueCommand(int id, int code, ControlHandle source) {
  commandQueue.push_back({id, code, source, commandGeneration_});
  if (commandQueue.size() == 1 && !host_.Post(Wake::kCommand))
    commandQueue.clear();
}

void App::dispatchCommands() {
  std::vector<QueuedCommand> queue = std::exchange(commandQueue, {});
  for (const auto& c : queue) {
    if (closing() || building || c.generation != commandGeneration_)
      continue;
    if (c.source) {
      auto it = controls.find(c.id);
      if (it == controls.end() || it->second != c.source)
        continue;
    }
    diagnostics::Event(diagnostic, "command id=%d code=%d", c.id, c.code);
    command(c.id, c.code);
  }
}

void App::processDeferredEvents() {
  if (processingEvents_ || !registered())
    return;
  processingEvents_ = true;
  ScopeGuard done([this] { processingEvents_ = false; });

  if (tickPending_) {
    tickPending_ = false;
    tick();
  }
  if (!registered())
    return;
  if (phase == Phase::kClosing) {
    host_.Destroy();
    return;
  }
  if (closing())
    return;
  dispatchCommands();
  if (closing())
    return;
  if (auto choice = std::exchange(languagePending_, std::nullopt)) {
    auto box = controls.find(kLanguage);
    if (choice->generation == commandGeneration_ && box != controls.end() &&
        box->second == choice->source) {
      applyLanguageSelection(choice->index);
    }
  }
  if (layoutPending_) {
    layoutPending_ = false;
    if (!controls.empty()) {
      if (mode)
        mode->BeforeRebuild(*this);
      build();
    }
  }
}

// ---- tick ----

void App::refreshLog() {
  auto box = controls.find(kLogBox);
  if (box == controls.end())
    return;
  std::string source;
  for (const auto& line : logLines) {
    if (!source.empty())
      source += "\r\n";
    source += line;
  }
  if (source == logSource_)
    return;
  logSource_ = source;
  std::string shown;
  for (const auto& line : logLines) {
    if (!shown.empty())
      shown += "\r\n";
    shown += playerMessage(line);
  }
  if (shown == logText_)
    return;
  logText_ = shown;
  host_.SetLogText(box->second, logText_);
}

void App::refillLog() {
  Snapshot snap = report_.SnapshotWithDetails(logDetails);
  logMark_ = snap.logEnd;
  logLines.assign(std::make_move_iterator(snap.logs.begin()),
                  std::make_move_iterator(snap.logs.end()));
  while (logLines.size() > kMaxLogLines)
    logLines.pop_front();
  logSource_.clear();
  logText_.clear();
  refreshLog();
}

void App::tick() {
  if (auto link = linkWork_.TakeResult()) {
    linkLoading = false;
    if (*link)
      finishLink(**link);
    setBusy();
    // The window may be idle, with no tick repainting it: a link's failure
    // in the status line is painted now.
    host_.Invalidate(true);
  }

  Snapshot snap = report_.SnapshotSince(logMark_, logDetails);
  logMark_ = snap.logEnd;
  for (auto& line : snap.logs)
    logLines.push_back(std::move(line));
  while (logLines.size() > kMaxLogLines)
    logLines.pop_front();
  snapshot = std::move(snap.progress);
  transferRate = snap.averageRate;

  // A snapshot that shows the work finished has its last log line, and the
  // result waits in the operation.
  if (running() && snapshot.Finished) {
    if (auto result = work_.TakeResult()) {
      finishOperation(std::move(*result));
      if (!registered())
        return;
    }
  }
  refreshLog();
  if (!running())
    return;
  host_.Invalidate(false);
}

void App::finishLink(const LinkAddress& link) {
  if (link.error)
    report_.Log(link.error->message());
  if (link.url.empty()) {
    // Nothing opens: the player sees why, not only the log.
    if (link.error)
      status = link.error->message();
    return;
  }
  if (!OpenableLink(link.url)) {
    report_.Log(kLinkRefusedText);
    status = kLinkRefusedText;
    record("link.refused not-http");
    return;
  }
  host_.ShellOpenLater(link.url, "", "", [this](Status opened) {
    if (opened)
      return;
    status = opened.error().message();
    host_.Invalidate(true);
  });
}

void App::finishOperation(Result<WorkResult> result) {
  const Phase finished = phase;
  const bool closed = finished == Phase::kClosingWork;
  diagnostics::Event(diagnostic, "work.finished config=%t self-update=%t failed=%t closing=%t",
                     finished == Phase::kLoadingSettings, finished == Phase::kSelfUpdating,
                     !result.has_value(), closed);
  if (closed) {
    // A release staged for a window that is going away is never started.
    if (result) {
      if (auto* plan = std::get_if<LauncherReplacement>(&*result); plan && !plan->Stage.empty())
        (void)RemoveFile(PathFromText(plan->Stage));
    }
    status = result ? std::string(kStatusDone) : result.error().message();
    setBusy();
    host_.Invalidate(true);
    host_.Destroy();
    return;
  }
  // An update the player paused that stopped for it waits to be resumed;
  // one that ended before the pause took hold ends as it would have.
  const bool updated = finished == Phase::kUpdating || finished == Phase::kPausing;
  const bool paused = finished == Phase::kPausing && !result && result.error().Is(Errc::kCanceled);
  phase = paused ? Phase::kPaused : Phase::kIdle;
  const FollowUp next = std::exchange(followUp, FollowUp::kNothing);

  std::optional<Error> err;
  if (!result)
    err = result.error();
  if (result && finished == Phase::kLoadingSettings) {
    if (auto* loaded = std::get_if<LoadedConfig>(&*result)) {
      if (auto applied = applyLoadedSettings(std::move(*loaded)); !applied) {
        err = applied.error();
        report_.Log(err->message());
      }
    }
  }
  if (err && !paused) {
    // The whole chain for support, with the causes the message leaves out (a
    // library's or the system's own words), in the program's source
    // language; in the player's window without the server addresses, as
    // everything else the player can read.
    auto scrubbed = [&](std::string_view text) {
      return admin ? std::string(text) : PlayerMessage(text, s, bootstrap.urls);
    };
    diagnostics::Event(diagnostic, "work.error message=%s detail=%s", scrubbed(err->message()),
                       scrubbed(ErrorDetail(*err)));
  }
  // A settings load is no work the player asked for: the window is ready,
  // not "done" with something.
  status = err ? err->message() : finished == Phase::kLoadingSettings ? kReadyText : kStatusDone;
  if (!err && updated) {
    // Files the patch dropped are the one change a player cannot see in the
    // folder's progress: the status says how many went.
    const std::int64_t removed = report_.SnapshotSince(~std::uint64_t{0}, false).progress.Removed;
    if (removed > 0)
      status = Format(kDoneDroppedFormat, removed);
  }
  if (paused) {
    // The progress stays as the pause left it; Resume leads on to the game
    // when Play started the update.
    status = kStatusPaused;
    followUp = next;
    record("work.paused");
  }
  showPauseButton();
  // The mode settles (and records) the final status before the controls come
  // back: whoever sees them enabled, an administrator or a script, reads how
  // the work ended, not a status that is about to change.
  if (mode) {
    mode->Finished(*this, result);
    // The mode started work of its own (a reload that waited for this one):
    // that work's finish decides what follows, not this one's.
    if (running()) {
      host_.Invalidate(true);
      return;
    }
  }
  setBusy();
  // Play was disabled while the work ran and the focus went with it.
  if (!host_.Focused() && host_.Active())
    focusMainAction();

  if (next == FollowUp::kPlay && updated && !err) {
    launch();
    if (!registered())
      return;
  }
  host_.Invalidate(true);

  if (finished == Phase::kSelfUpdating) {
    std::optional<Error> updateErr = err;
    auto* plan = result ? std::get_if<LauncherReplacement>(&*result) : nullptr;
    if (plan && !updateErr && services_.startReplacement) {
      if (auto started = services_.startReplacement(*plan); started) {
        record("window.close reason=launcher-replacement");
        host_.Destroy();
        return;
      } else {
        updateErr = started.error();
      }
    }
    if (plan && !plan->Stage.empty())
      (void)RemoveFile(PathFromText(plan->Stage));
    if (updateErr)
      launcherUpdateWarning(updateErr->message());
  }
  if (finished == Phase::kLoadingSettings && !err) {
    // Loading the settings is not work the player asked for: the progress
    // panel stays ready instead of saying "Готово" over empty counts.
    report_.Set([](Progress& p) { p.Stage = ProgressStage::kIdle; });
    snapshot.Stage = ProgressStage::kIdle;
    if (startLauncherUpdate(false))
      return;
    if (next == FollowUp::kUpdateThenPlay) {
      // The check and update that Play asked for; the game follows it.
      if (start(false))
        followUp = FollowUp::kPlay;
    } else if (s.Update.AutoCheck) {
      (void)start(false, false);
    }
  }
}

// ---- commands ----

void App::command(int id, int code) {
  if (mode && mode->Command(*this, id, code)) {
    host_.Invalidate(true);
    return;
  }
  if (code != kClicked)
    return;
  if (auto key = LinkKey(id)) {
    if (linkLoading)
      return;
    Settings copy = s;
    std::string name(*key);
    auto resolve = services_.resolveLink;
    linkLoading = true;
    setBusy();
    auto started = linkWork_.Start(ProgressStage::kIdle,
                                   [copy = std::move(copy), name, resolve](
                                       const CancelToken& token, Reporter&) -> Result<LinkAddress> {
                                     return resolve(token, copy, name);
                                   });
    if (!started) {
      linkLoading = false;
      setBusy();
    }
    return;
  }
  if (toggleCheck(id))
    return;
  switch (id) {
    case kPlay:
      if (phase == Phase::kStartingGame)
        break;  // the game is being started: a second press starts nothing
      if (configLoaded) {
        // Only an update this very click started leads to the game; an
        // operation some other command started in the same pass does not.
        if (start(false))
          followUp = FollowUp::kPlay;
      } else if (startConfig()) {
        followUp = FollowUp::kUpdateThenPlay;
      }
      break;
    case kCheckUpdates:
      if (!startLauncherUpdate(true))
        (void)start(false);
      break;
    case kFullCheck:
      (void)start(true);
      break;
    case kPause:
      pause();
      break;
    case kResume:
      resume();
      break;
    case kStopPack:
    case kStopPlayer:
    case kStopPublish:
      followUp = FollowUp::kNothing;
      if (phase == Phase::kPaused) {
        setPhase(Phase::kIdle);
        status = kStatusStopped;
      } else if (running()) {
        // A stop while the pause takes hold makes it a stop: the run ends
        // as stopped, not paused.
        if (phase == Phase::kPausing)
          phase = Phase::kUpdating;
        work_.Cancel();
        status = kStatusStopping;
      } else {
        status = kStatusNothingToStop;
      }
      break;
    case kOptions:
      page = kOptionsPage;
      status.clear();
      build();
      break;
    case kLogPage:
      page = 2;
      build();
      break;
    case kBack:
      page = kMainPage;
      status.clear();
      build();
      break;
    case kWindowSize:
      host_.ResetWindowSize();
      break;
    case kBrowseFolder:
      if (auto field = controls.find(kClientFolder); field != controls.end()) {
        if (std::string folder = host_.BrowseFolder(); !folder.empty())
          host_.SetText(field->second, folder);
      }
      break;
    case kSaveOptions:
      saveOptions();
      break;
    default:
      break;
  }
  host_.Invalidate(true);
}

bool App::toggleCheck(int id) {
  // A check button's state lives here; the owner-drawn button shows it.
  auto check = checks.find(id);
  if (check == checks.end())
    return false;
  check->second = !check->second;
  if (auto control = controls.find(id); control != controls.end())
    host_.Redraw(control->second);
  return true;
}

void App::showLogDetails(bool on) {
  logDetails = on;
  refillLog();
}

bool App::start(bool full, bool asked) {
  if (mode && mode->RefuseUpdate(*this, asked)) {
    host_.Invalidate(true);
    return false;
  }
  if (running())
    return false;
  if (!configLoaded)
    return startConfig();
  Settings copy = s;
  diagnostics::Event(diagnostic, "work.start pack=%t full=%t", false, full);
  auto update = services_.update;
  if (!startOperation(Phase::kUpdating, ProgressStage::kPreparing,
                      [copy = std::move(copy), full, update](
                          const CancelToken& token, Reporter& reporter) -> Result<WorkResult> {
                        if (auto ok = update(token, copy, full, reporter); !ok)
                          return Fail(ok.error());
                        return WorkResult{};
                      })) {
    return false;
  }
  updateFull = full;
  status.clear();
  logLines.clear();
  return true;
}

void App::pause() {
  if (phase != Phase::kUpdating)
    return;
  record("work.pause");
  setPhase(Phase::kPausing);
  setBusy();
  work_.Cancel();
  status = kStatusPausing;
}

void App::resume() {
  if (phase != Phase::kPaused)
    return;
  const FollowUp next = followUp;
  record("work.resume");
  // A new run of the same kind: the check finds what is still missing, and
  // the download continues each archive from its partial file.
  if (start(updateFull))
    followUp = next;
}

bool App::startConfig() {
  if (running())
    return false;
  if (bootstrap.urls.empty() || bootstrap.profile.empty()) {
    status = kStatusNoAddresses;
    host_.Invalidate(true);
    return false;
  }
  auto load = services_.loadSettings;
  Bootstrap from = bootstrap;
  if (!startSettingsWork(
          ProgressStage::kLoadingSettings,
          [load, from = std::move(from)](const CancelToken& token) { return load(token, from); })) {
    return false;
  }
  status.clear();
  logLines.clear();
  return true;
}

bool App::startLauncherUpdate(bool forced) {
  // The console and the preview never replace the executable they run in.
  if (mode || admin || running() || !configLoaded || !services_.checkRelease ||
      !services_.downloadRelease) {
    return false;
  }
  ReleaseCheck release = services_.checkRelease(s, bootstrap, forced);
  if (!release.needed) {
    if (!launcherWarning.empty()) {
      launcherWarning.clear();
      host_.Invalidate(true);
    }
    return false;
  }
  if (release.failure) {
    // The same release failed before: no retry until the player asks.
    launcherUpdateWarning(*release.failure);
    return false;
  }
  Settings copy = s;
  Bootstrap from = bootstrap;
  auto download = services_.downloadRelease;
  if (!startOperation(Phase::kSelfUpdating, ProgressStage::kLauncherUpdate,
                      [copy = std::move(copy), from = std::move(from), download](
                          const CancelToken& token, Reporter& reporter) -> Result<WorkResult> {
                        auto plan = download(token, copy, from, reporter);
                        if (!plan)
                          return Fail(plan.error());
                        return WorkResult(std::move(*plan));
                      })) {
    return false;
  }
  status.clear();
  logLines.clear();
  return true;
}

void App::saveOptions() {
  if (controls.find(kClientFolder) == controls.end())
    return;
  // Read into a copy: a number that does not read changes nothing, so a
  // later save never writes a value the player did not enter.
  Settings next = s;
  // The field shows the folder itself; left as shown, the setting keeps its
  // own form (a "." stays "." and follows the launcher when it moves).
  if (std::string folder = host_.Text(controls[kClientFolder]); folder != ShownClientFolder(s))
    next.Client.Directory = std::move(folder);
  std::optional<Error> bad;
  auto number = [&](int id, const char* label, std::int64_t& into) {
    auto field = controls.find(id);
    if (field == controls.end() || bad)
      return;
    if (auto n = Number(host_.Text(field->second), kMinThreads, kMaxThreads))
      into = *n;
    else
      bad = Error(Format(kFieldNumberText, label, kMinThreads, kMaxThreads));
  };
  number(kDownloadThreads, kDownloadThreadsLabel, next.Update.Threads);
  number(kCheckThreads, kCheckThreadsLabel, next.Update.HashThreads);
  if (auto field = controls.find(kDownloadLimit); field != controls.end() && !bad) {
    if (auto n = Number(host_.Text(field->second), 0, kMaxDownloadLimitMiB))
      next.Update.LimitRate = *n * kBytesPerMiB;
    else
      bad = Error(Format(kFieldNumberText, kDownloadLimitLabel, 0, kMaxDownloadLimitMiB));
  }
  if (auto c = checks.find(kKeepArchives); c != checks.end())
    next.Update.KeepArchives = c->second;
  if (auto c = checks.find(kUseCheckCache); c != checks.end())
    next.Update.UseCheckCache = c->second;
  if (!bad) {
    if (auto saved = savePreferences(next); !saved)
      bad = saved.error();
  }
  if (bad) {
    status = bad->message();
    host_.Invalidate(true);
    return;
  }
  s = std::move(next);
  status = kStatusSaved;
  loadBackground();
  page = kMainPage;
  build();
}

void App::launcherUpdateWarning(std::string_view detail) {
  launcherWarning = LauncherUpdateWarning(s.SelfUpdate.Version);
  report_.Log(launcherWarning);
  if (!detail.empty())
    report_.Log(detail);
  host_.Invalidate(true);
}

bool App::startOperation(Phase next,
                         ProgressStage stage,
                         std::function<Result<WorkResult>(const CancelToken&, Reporter&)> body) {
  // No work starts while the game is being started: an update must not
  // change the files the game is opening.
  if (running() || closing() || phase == Phase::kStartingGame)
    return false;
  if (auto started = work_.Start(stage, std::move(body)); !started)
    return false;
  // Whatever starts from a paused update drops its follow-up: only Resume
  // carries it on.
  if (phase == Phase::kPaused)
    followUp = FollowUp::kNothing;
  logText_.clear();
  logSource_.clear();
  setPhase(next);
  setBusy();
  return true;
}

void App::setPhase(Phase next) {
  phase = next;
  showPauseButton();
}

void App::showPauseButton() {
  if (closing() || building)
    return;
  PauseButton shown;
  if (controls.count(kPause))
    shown = PauseButton::kPause;
  else if (controls.count(kResume))
    shown = PauseButton::kResume;
  else if (controls.count(kFullCheck))
    shown = PauseButton::kNone;
  else
    return;  // a page without it
  if (shown != pauseButton())
    build();
}

bool App::startWork(ProgressStage stage,
                    std::function<Result<WorkResult>(const CancelToken&, Reporter&)> body) {
  return startOperation(Phase::kAdminWork, stage, std::move(body));
}

bool App::startSettingsWork(ProgressStage stage,
                            std::function<Result<LoadedConfig>(const CancelToken&)> body) {
  return startOperation(
      Phase::kLoadingSettings, stage,
      [body = std::move(body)](const CancelToken& token, Reporter&) -> Result<WorkResult> {
        auto loaded = body(token);
        if (!loaded)
          return Fail(loaded.error());
        return WorkResult(std::move(*loaded));
      });
}

Status App::applyLoadedSettings(LoadedConfig result) {
  if (!result.icon.empty() && mode) {
    if (auto icon = mode->ApplyIcon(*this, result.icon); !icon)
      return icon;
  }
  s = std::move(result.settings);
  if (s.Language == kAutoLanguage || s.Language.empty()) {
    s.Language = services_.windowsLanguage ? services_.windowsLanguage() : "en";
  }
  configLoaded = true;
  loadBackground();
  if (phase != Phase::kStarting) {
    host_.SetTitle(windowTitle());
    build();
  }
  for (const auto& warning : result.warnings)
    report_.Log(warning);
  return {};
}

void App::showInitialWindow() {
  if (closing())
    return;
  if (phase == Phase::kStarting)
    phase = Phase::kIdle;
  host_.SetTitle(windowTitle());
  build();
  host_.Show();
}

PageInput App::pageInput() {
  PageInput in;
  in.settings = &s;
  in.configLoaded = configLoaded;
  in.page = page;
  in.width = width;
  in.height = height;
  in.translate = [this](std::string_view text) { return translate(s.Language, text); };
  in.measureLink = [this](std::string_view text) { return host_.MeasureLink(text); };
  if (optionsDraft)
    in.draft = &*optionsDraft;
  in.pause = pauseButton();
  return in;
}

bool App::optionsShown() const {
  return !admin && configLoaded && page == kOptionsPage;
}

void App::keepOptionsDraft() {
  OptionsDraft draft;
  for (int id : {kClientFolder, kDownloadThreads, kCheckThreads, kDownloadLimit}) {
    if (auto field = controls.find(id); field != controls.end())
      draft.texts[id] = host_.Text(field->second);
  }
  for (int id : {kKeepArchives, kUseCheckCache}) {
    if (auto check = checks.find(id); check != checks.end())
      draft.checks[id] = check->second;
  }
  optionsDraft = std::move(draft);
}

void App::build() {
  if (building) {
    requestLayout();
    return;
  }
  // The old controls go: what the player typed on the options page stays
  // (until Save or Back leave it), and the same page keeps its focus.
  const bool samePage = builtPage_ == page && !controls.empty();
  if (samePage && optionsShown())
    keepOptionsDraft();
  else
    optionsDraft.reset();
  int focus = 0;
  if (ControlHandle focused = samePage ? host_.Focused() : nullptr) {
    for (const auto& [id, handle] : controls) {
      if (handle == focused)
        focus = id;
    }
  }
  building = true;
  ++commandGeneration_;
  std::vector<ControlSpec> shown;
  if (auto own = mode ? mode->Page(*this) : std::nullopt)
    shown = std::move(*own);
  else
    shown = PlayerPage(pageInput());
  std::vector<ControlSpec> specs;
  buttons.clear();
  checks.clear();
  labels.clear();
  tooltips.clear();
  languagePending_.reset();
  for (auto& spec : shown) {
    if (spec.cls == ControlClass::kLabel) {
      labels.push_back(std::move(spec));
      continue;
    }
    if (spec.cls == ControlClass::kButton)
      buttons[spec.id] = spec.kind;
    if (spec.kind == "check")
      checks[spec.id] = spec.checked;
    if (!spec.tooltip.empty())
      tooltips[spec.id] = spec.tooltip;
    specs.push_back(std::move(spec));
  }
  host_.CreateControls(specs, controls);
  builtPage_ = page;
  if (auto again = controls.find(focus); focus != 0 && again != controls.end())
    host_.Focus(again->second);
  if (mode)
    mode->Built(*this);
  logText_.clear();
  logSource_.clear();
  setBusy();
  // A new page (or one whose focus went with its controls) starts with the
  // focus on its main action, so that Enter plays; never from a window in
  // the background, which the focus would bring forward.
  if ((focus == 0 || !controls.contains(focus)) && host_.Active())
    focusMainAction();
  host_.Invalidate(true);
  building = false;
}

void App::languageCommand(int code) {
  auto box = controls.find(kLanguage);
  if (box == controls.end())
    return;
  constexpr int kSelEndOk = 9;  // CBN_SELENDOK
  // A change by keyboard on the closed box is a choice too; moving through
  // the open list is not, until the choice is confirmed.
  bool chosen = code == kSelEndOk || (code == kSelChange && !host_.LanguageDropped(box->second));
  if (!chosen)
    return;
  languagePending_ =
      LanguageSelection{host_.LanguageSelection(box->second), box->second, commandGeneration_};
  if (!host_.Post(Wake::kLanguage))
    languagePending_.reset();
}

void App::applyLanguageSelection(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kLanguageChoices)))
    return;
  std::string code = kLanguageChoices[index].code;
  if (code == s.Language)
    return;
  s.Language = code;
  diagnostics::Event(diagnostic, "language.applied code=%s", code);
  if (configLoaded) {
    if (auto saved = Save(s); !saved)
      status = saved.error().message();
  }
  build();
  if (auto box = controls.find(kLanguage); box != controls.end())
    host_.Focus(box->second);
}

void App::keyboardUsed() {
  if (keyboardCues)
    return;
  keyboardCues = true;
  // The control that has the focus draws its ring now.
  if (ControlHandle focused = host_.Focused())
    host_.Redraw(focused);
  host_.Invalidate(false);
}

void App::focusMainAction() {
  if (admin || !configLoaded || page != kMainPage || running())
    return;
  if (auto play = controls.find(kPlay); play != controls.end())
    host_.Focus(play->second);
}

void App::loadBackground() {
  backgroundLoaded(host_.LoadBackground());
}

void App::backgroundLoaded(const std::string& problem) {
  if (!problem.empty())
    status = problem;
}

void App::setBusy() {
  // A closing window takes no more commands; its controls show it until the
  // window is gone.
  bool busy = running() || closing() || phase == Phase::kStartingGame;
  for (const auto& [id, handle] : controls) {
    if (id == kLogBox)
      continue;
    bool on = LinkKey(id) ? !linkLoading && !closing() : !busy;
    if (id == kPause)
      on = phase == Phase::kUpdating;
    if (isStop(id) || id == kLogPage || id == kBack || (mode && mode->AlwaysEnabled(id)))
      on = true;
    if (!admin && page == 0 && (id == kPlay || id == kFullCheck || id == kOptions)) {
      on = !busy && configLoaded;
    }
    host_.Enable(handle, on);
  }
}

void App::launch() {
  std::filesystem::path folder = PathFromText(s.Resolve(s.Client.Directory));
  auto executable = SecureJoin(folder, s.Client.Executable);
  if (!executable) {
    status = executable.error().message();
    return;
  }
  auto attributes = AttributesNoFollow(*executable);
  if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    status = kStatusClientMissing + s.Client.Executable;
    return;
  }
  // Play stays unavailable until the start is known to have gone through
  // or not: a second press must not start the game twice.
  phase = Phase::kStartingGame;
  setBusy();
  host_.ShellOpenLater(PathText(*executable), s.Client.Arguments,
                       PathText(executable->parent_path()),
                       [this](Status opened) { gameStarted(std::move(opened)); });
}

void App::gameStarted(Status opened) {
  if (closing())
    return;
  phase = Phase::kIdle;
  setBusy();
  if (!opened) {
    report_.Log(opened.error().message());
    status = kStatusLaunchFailed;
    host_.Invalidate(true);
    return;
  }
  if (s.Client.CloseOnLaunch) {
    record("window.close reason=game-started");
    host_.Destroy();
    return;
  }
  status = kStatusGameStarted;
  host_.Invalidate(true);
}

}  // namespace kestrune::ui
