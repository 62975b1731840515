#include "ui/app.h"

#include <iterator>
#include <utility>

#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/safe_paths.h"
#include "core/settings/config_writer.h"
#include "core/settings/player_message.h"
#include "core/settings/preferences.h"
#include "core/settings/translations.h"
#include "ui/links.h"
#include "ui/number.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kStatusStopping = "Останавливаю…";
constexpr const char* kStatusClosing = "Останавливаю операцию…";
constexpr const char* kStatusNothingToStop = "Нет активной операции для остановки.";
constexpr const char* kStatusDone = "Готово";
constexpr const char* kStatusGameStarted = "Игра запущена";
constexpr const char* kStatusClientMissing = "Игровой клиент не найден: ";
constexpr const char* kStatusLaunchFailed =
    "Не удалось запустить игру. Проверьте путь и права доступа.";
constexpr const char* kStatusNoAddresses =
    "Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.";
constexpr const char* kSettingsMissing = "Не удалось загрузить настройки";

bool isStop(int id) {
  return id == kStopPack || id == kStopPlayer || id == kStopPublish;
}

}  // namespace

App::App(WindowHost& host, Services services, Settings settings, diagnostics::SessionPtr session)
    : s(std::move(settings)),
      diagnostic(std::move(session)),
      host_(host),
      services_(std::move(services)) {}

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
  if (building || closing)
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
  diagnostics::Event(diagnostic, "window.close-request running=%t", running);
  closing = true;
  pendingLaunch = false;
  playAfterConfig = false;
  if (running) {
    cancelOperation();
    status = kStatusClosing;
  }
  // A link resolution must not outlive the window it reports to.
  linkWork_.Cancel();
  host_.Invalidate(false);
  (void)host_.Post(Wake::kCommand);
}

void App::onDestroy() {
  record("window.destroy");
  closing = true;
  registered_ = false;
  work_.Cancel();
  linkWork_.Cancel();
}

void App::requestLayout() {
  if (layoutPending || closing)
    return;
  layoutPending = host_.Post(Wake::kLayout);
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
  commandQueue.push_back({id, code, source, commandGeneration});
  if (commandQueue.size() == 1 && !host_.Post(Wake::kCommand))
    commandQueue.clear();
}

void App::dispatchCommands() {
  std::vector<queuedCommand> queue = std::exchange(commandQueue, {});
  for (const auto& c : queue) {
    if (closing || building || c.generation != commandGeneration)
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
  if (processingEvents || !registered_)
    return;
  processingEvents = true;
  struct clear {
    bool& flag;
    ~clear() { flag = false; }
  } guard{processingEvents};

  if (tickPending) {
    tickPending = false;
    tick();
  }
  if (!registered_)
    return;
  if (closing) {
    if (!running)
      host_.Destroy();
    return;
  }
  dispatchCommands();
  if (closing || !registered_)
    return;
  if (auto choice = std::exchange(languagePending, std::nullopt)) {
    auto box = controls.find(kLanguage);
    if (choice->generation == commandGeneration && box != controls.end() &&
        box->second == choice->source) {
      applyLanguageSelection(choice->index);
    }
  }
  if (layoutPending) {
    layoutPending = false;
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
  if (source == logSource)
    return;
  logSource = source;
  std::string shown;
  for (const auto& line : logLines) {
    if (!shown.empty())
      shown += "\r\n";
    shown += playerMessage(line);
  }
  if (shown == logText)
    return;
  logText = shown;
  host_.SetLogText(box->second, logText);
}

void App::refillLog() {
  Snapshot snap = report.SnapshotWithDetails(logDetails);
  logMark_ = snap.logEnd;
  logLines.assign(std::make_move_iterator(snap.logs.begin()),
                  std::make_move_iterator(snap.logs.end()));
  while (logLines.size() > kMaxLogLines)
    logLines.pop_front();
  logSource.clear();
  logText.clear();
  refreshLog();
}

void App::tick() {
  if (auto link = linkEvents.TryTake()) {
    linkLoading = false;
    if (link->err)
      report.Log(link->err->message());
    if (!link->url.empty()) {
      if (OpenableLink(link->url)) {
        if (auto opened = host_.ShellOpen(link->url, "", ""); !opened) {
          status = opened.error().message();
        }
      } else {
        report.Log(kLinkRefusedText);
        record("link.refused not-http");
      }
    }
    setBusy();
  }
  if (auto config = configEvents.TryTake()) {
    configEvent = std::move(*config);
    configEventReady = true;
  }
  if (auto launcher = launcherEvents.TryTake())
    launcherEvent = std::move(*launcher);

  Snapshot snap = report.SnapshotSince(logMark_, logDetails);
  logMark_ = snap.logEnd;
  for (auto& line : snap.logs)
    logLines.push_back(std::move(line));
  while (logLines.size() > kMaxLogLines)
    logLines.pop_front();
  snapshot = std::move(snap.progress);
  transferRate = snap.averageRate;
  if (mode)
    mode->Tick(*this);

  if (running && snapshot.Finished && (!configLoading || configEventReady) &&
      (!selfUpdating || launcherEvent)) {
    finishOperation();
    if (!registered_)
      return;
  }
  refreshLog();
  if (!running)
    return;
  host_.Invalidate(false);
}

void App::finishOperation() {
  bool failed = !snapshot.Error.empty();
  diagnostics::Event(diagnostic, "work.finished config=%t self-update=%t failed=%t closing=%t",
                     configLoading, selfUpdating, failed, closing);
  bool loading = configLoading;
  bool updating = selfUpdating;
  Work finished = current;
  selfUpdating = false;
  configLoading = false;
  configEventReady = false;
  running = false;
  current = Work::kNone;

  std::optional<Error> err;
  if (failed)
    err = Error(snapshot.Error, snapshot.ErrorCode);
  if (loading) {
    std::optional<configResult> result = std::exchange(configEvent, std::nullopt);
    if (!closing && result) {
      if (auto applied = applyLoadedSettings(std::move(*result)); !applied) {
        err = applied.error();
        report.Log(err->message());
      }
    }
  }
  status = err ? err->message() : kStatusDone;
  setBusy();
  if (mode && !closing)
    mode->Finished(*this, finished);

  bool launchNow = pendingLaunch && finished == Work::kUpdate;
  pendingLaunch = false;
  if (launchNow && !err && !closing) {
    launch();
    if (!registered_)
      return;
  }
  host_.Invalidate(true);

  if (closing) {
    if (launcherEvent && !launcherEvent->plan.Stage.empty()) {
      (void)RemoveFile(PathFromText(launcherEvent->plan.Stage));
    }
    launcherEvent.reset();
    host_.Destroy();
    return;
  }
  if (updating) {
    std::optional<launcherResult> result = std::exchange(launcherEvent, std::nullopt);
    std::optional<Error> updateErr = result ? result->err : std::optional<Error>(err);
    if (result && !updateErr && services_.startReplacement) {
      if (auto started = services_.startReplacement(result->plan); started) {
        record("window.close reason=launcher-replacement");
        host_.Destroy();
        return;
      } else {
        updateErr = started.error();
      }
    }
    if (result && !result->plan.Stage.empty()) {
      (void)RemoveFile(PathFromText(result->plan.Stage));
    }
    if (updateErr)
      launcherUpdateWarning(updateErr->message());
  }
  bool play = std::exchange(playAfterConfig, false);
  if (loading && !err) {
    if (startLauncherUpdate(false))
      return;
    if (play) {
      // The check and update that Play asked for; the game follows it.
      if (start(false))
        pendingLaunch = true;
    } else if (s.Update.AutoCheck) {
      (void)start(false);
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
                                   [this, copy = std::move(copy), name, resolve](
                                       const CancelToken& token, Reporter&) -> Status {
                                     linkResult result = resolve(token, copy, name);
                                     (void)linkEvents.Put(std::move(result), token);
                                     return {};
                                   });
    if (!started) {
      linkLoading = false;
      setBusy();
    }
    return;
  }
  // A check button's state lives here; the owner-drawn button shows it.
  if (auto check = checks.find(id); check != checks.end()) {
    check->second = !check->second;
    if (auto control = controls.find(id); control != controls.end())
      host_.Redraw(control->second);
    return;
  }
  switch (id) {
    case kPlay:
      if (configLoaded) {
        // Only an update this very click started leads to the game; an
        // operation some other command started in the same pass does not.
        if (start(false))
          pendingLaunch = true;
      } else if (startConfig()) {
        playAfterConfig = true;
      }
      break;
    case kCheckUpdates:
      if (!startLauncherUpdate(true))
        (void)start(false);
      break;
    case kFullCheck:
      (void)start(true);
      break;
    case kStopPack:
    case kStopPlayer:
    case kStopPublish:
      pendingLaunch = false;
      playAfterConfig = false;
      if (running) {
        cancelOperation();
        status = kStatusStopping;
      } else {
        status = kStatusNothingToStop;
      }
      break;
    case kOptions:
      page = 1;
      status.clear();
      build();
      break;
    case kLogPage:
      page = 2;
      build();
      break;
    case kBack:
      page = 0;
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

void App::cancelOperation() {
  work_.Cancel();
}

bool App::start(bool full) {
  if (mode && mode->RefuseUpdate(*this)) {
    host_.Invalidate(true);
    return false;
  }
  if (running)
    return false;
  if (!configLoaded)
    return startConfig();
  Settings copy = s;
  diagnostics::Event(diagnostic, "work.start pack=%t full=%t", false, full);
  auto update = services_.update;
  auto started = work_.Start(
      ProgressStage::kPreparing,
      [copy = std::move(copy), full, update](const CancelToken& token, Reporter& reporter) {
        return update(token, copy, full, reporter);
      });
  if (!started)
    return false;
  running = true;
  current = Work::kUpdate;
  status.clear();
  logText.clear();
  logSource.clear();
  logLines.clear();
  setBusy();
  return true;
}

bool App::startConfig() {
  if (running)
    return false;
  if (bootstrap.urls.empty() || bootstrap.profile.empty()) {
    status = kStatusNoAddresses;
    host_.Invalidate(true);
    return false;
  }
  auto load = services_.loadSettings;
  Bootstrap from = bootstrap;
  if (!startSettingsWork(ProgressStage::kLoadingSettings,
                         [load, from = std::move(from)](const CancelToken& token) {
                           Result<configResult> loaded = load(token, from);
                           configResult result;
                           if (loaded)
                             result = std::move(*loaded);
                           else
                             result.err = loaded.error();
                           return result;
                         })) {
    return false;
  }
  status.clear();
  logLines.clear();
  return true;
}

bool App::startLauncherUpdate(bool forced) {
  // The console and the preview never replace the executable they run in.
  if (mode || admin || running || !configLoaded || !services_.checkRelease ||
      !services_.downloadRelease) {
    return false;
  }
  releaseCheck release = services_.checkRelease(s, bootstrap, forced);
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
  auto started = work_.Start(ProgressStage::kLauncherUpdate,
                             [this, copy = std::move(copy), from = std::move(from), download](
                                 const CancelToken& token, Reporter& reporter) -> Status {
                               Result<LauncherReplacement> plan =
                                   download(token, copy, from, reporter);
                               launcherResult result;
                               if (plan) {
                                 result.plan = std::move(*plan);
                               } else {
                                 result.err = plan.error();
                               }
                               std::optional<Error> err = result.err;
                               (void)launcherEvents.Put(std::move(result), token);
                               if (err)
                                 return Fail(*err);
                               return {};
                             });
  if (!started)
    return false;
  running = true;
  current = Work::kSelfUpdate;
  selfUpdating = true;
  launcherEvent.reset();
  status.clear();
  logLines.clear();
  setBusy();
  return true;
}

void App::saveOptions() {
  if (controls.find(kClientFolder) == controls.end())
    return;
  // Read into a copy: a number that does not read changes nothing, so a
  // later save never writes a value the player did not enter.
  Settings next = s;
  next.Client.Directory = host_.Text(controls[kClientFolder]);
  std::optional<Error> bad;
  auto number = [&](int id, std::int64_t& into) {
    auto field = controls.find(id);
    if (field == controls.end() || bad)
      return;
    if (auto n = Number(host_.Text(field->second), 1, 32))
      into = *n;
    else
      bad = n.error();
  };
  number(kDownloadThreads, next.Update.Threads);
  number(kCheckThreads, next.Update.HashThreads);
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
  page = 0;
  build();
}

void App::launcherUpdateWarning(std::string_view detail) {
  launcherWarning = LauncherUpdateWarning(s.SelfUpdate.Version);
  report.Log(launcherWarning);
  if (!detail.empty())
    report.Log(detail);
  host_.Invalidate(true);
}

bool App::startWork(Work kind,
                    ProgressStage stage,
                    std::function<Status(const CancelToken&, Reporter&)> body) {
  if (running)
    return false;
  auto started = work_.Start(stage, std::move(body));
  if (!started)
    return false;
  running = true;
  current = kind;
  logText.clear();
  logSource.clear();
  setBusy();
  return true;
}

bool App::startSettingsWork(ProgressStage stage,
                            std::function<configResult(const CancelToken&)> body) {
  if (running)
    return false;
  auto started = work_.Start(
      stage, [this, body = std::move(body)](const CancelToken& token, Reporter&) -> Status {
        configResult result = body(token);
        std::optional<Error> err = result.err;
        (void)configEvents.Put(std::move(result), token);
        if (err)
          return Fail(*err);
        return {};
      });
  if (!started)
    return false;
  running = true;
  current = Work::kSettings;
  configLoading = true;
  configEventReady = false;
  setBusy();
  return true;
}

Status App::applyLoadedSettings(configResult result) {
  if (result.err)
    return Fail(*result.err);
  if (!result.settings)
    return Fail(Error(kSettingsMissing));
  if (!result.icon.empty() && mode) {
    if (auto icon = mode->ApplyIcon(*this, result.icon); !icon)
      return icon;
  }
  s = std::move(*result.settings);
  if (s.Language == kAutoLanguage || s.Language.empty()) {
    s.Language = services_.windowsLanguage ? services_.windowsLanguage() : "en";
  }
  configLoaded = true;
  loadBackground();
  if (!initializing) {
    host_.SetTitle(windowTitle());
    build();
  }
  for (const auto& warning : result.warnings)
    report.Log(warning);
  return {};
}

void App::showInitialWindow() {
  if (closing)
    return;
  initializing = false;
  host_.SetTitle(windowTitle());
  build();
  host_.Show();
}

void App::build() {
  if (building) {
    requestLayout();
    return;
  }
  building = true;
  ++commandGeneration;
  PageInput in;
  in.settings = &s;
  in.configLoaded = configLoaded;
  in.page = page;
  in.width = width;
  in.height = height;
  in.translate = [this](std::string_view text) { return translate(s.Language, text); };
  in.measureLink = [this](std::string_view text) { return host_.MeasureLink(text); };
  std::vector<ControlSpec> page;
  if (auto own = mode ? mode->Page(*this) : std::nullopt)
    page = std::move(*own);
  else
    page = PlayerPage(in);
  std::vector<ControlSpec> specs;
  buttons.clear();
  checks.clear();
  labels.clear();
  tooltips.clear();
  languagePending.reset();
  for (auto& spec : page) {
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
  if (mode)
    mode->Built(*this);
  logText.clear();
  logSource.clear();
  setBusy();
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
  languagePending =
      languageSelection{host_.LanguageSelection(box->second), box->second, commandGeneration};
  if (!host_.Post(Wake::kLanguage))
    languagePending.reset();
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

void App::loadBackground() {
  std::string problem = host_.LoadBackground();
  if (!problem.empty())
    status = problem;
}

void App::setBusy() {
  // A closing window takes no more commands; its controls show it until the
  // window is gone.
  bool busy = running || closing;
  for (const auto& [id, handle] : controls) {
    if (id == kLogBox)
      continue;
    bool on = LinkKey(id) ? !linkLoading && !closing : !busy;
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
  auto opened = host_.ShellOpen(PathText(*executable), s.Client.Arguments,
                                PathText(executable->parent_path()));
  if (!opened) {
    report.Log(opened.error().message());
    status = kStatusLaunchFailed;
    return;
  }
  if (s.Client.CloseOnLaunch) {
    record("window.close reason=game-started");
    host_.Destroy();
    return;
  }
  status = kStatusGameStarted;
}

}  // namespace kestrune::ui
