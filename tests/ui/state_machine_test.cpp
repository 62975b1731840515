// The window's state machine without a window: command filtering, the
// command queue and its generations, operations and their completion,
// closing while work runs, the game start and the link rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/utf.h"
#include "core/settings/translations.h"
#include "diagnostics/session.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/links.h"
#include "ui/paint_model.h"
#include "ui/taskbar.h"

namespace kestrune::ui::test {
namespace {

using namespace std::chrono_literals;

// Waits on the token: an update that runs until it is stopped.
Status stalled(const CancelToken& token, bool) {
  // Each pass waits up to a second on the token; the loop ends only once WaitFor returns false, so
  // this run never finishes by itself. Check then turns the token's state into the run's result,
  // which the Stop tests expect to read "context canceled".
  while (token.WaitFor(1s)) {
  }
  return token.Check();
}

// ---- command filtering ----

struct filterCase {
  // Also names the instantiated test, through the generator at the end of
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  int id;
  int code;
  bool ownHandle;  // the sender is the control registered for the id
  // When set, the message is sent from inside build(), while the page's controls are still being
  // created.
  bool building;
  // When set, onClose runs before the message, so the message arrives in the closing phase.
  bool closing;
  // Expected outcome: exactly one queued command, or an empty queue.
  bool queued;
};

class CommandFilter : public ::testing::TestWithParam<filterCase> {};

// Each case sends one command message and checks only whether the window queued it; nothing is
// processed afterwards.
TEST_P(CommandFilter, QueuesOnlyWhatTheWindowActsOn) {
  const filterCase& c = GetParam();
  Harness h;
  // Ids of the administrator's lists are registered as if their page showed them.
  h.host.extraControls = {kTargetList, kRemoteList, kLanguage};
  h.create(true);
  // Takes the control map as a parameter because in the building case it is called with the map as
  // it stands partway through build().
  auto send = [&](const std::map<int, ControlHandle>& controls) {
    // A sender that differs from the registered control handle must be filtered out even when the
    // id and code are valid.
    ControlHandle source =
        c.ownHandle ? controls.at(c.id) : reinterpret_cast<ControlHandle>(0xDEAD);
    // onCommandMessage is the entry point that does the filtering; processing happens later in
    // processDeferredEvents.
    h.app->onCommandMessage(c.id, c.code, source);
  };
  // Closing comes first so the window already refuses new work when the message arrives.
  if (c.closing)
    h.app->onClose();
  if (c.building) {
    // The message arrives while the page's controls are being created.
    h.host.whileCreating = send;
    h.app->build();
  } else {
    send(h.view().controls);
  }
  // Reads the queue directly, so a queued command counts even though it never runs.
  EXPECT_EQ(h.view().commandQueue.size(), c.queued ? 1u : 0u);
}

// Rows show the rule: clicks are queued, a selection change only for the target list, a double
// click for the remote list, and edit changes, foreign senders and the language selector never.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CommandFilter,
    ::testing::Values(
        filterCase{"ClickQueued", kPlay, kClicked, true, false, false, true},
        filterCase{"ForeignSender", kPlay, kClicked, false, false, false, false},
        filterCase{"WhileBuilding", kPlay, kClicked, true, true, false, false},
        filterCase{"WhileClosing", kPlay, kClicked, true, false, true, false},
        filterCase{"TargetSelChange", kTargetList, kSelChange, true, false, false, true},
        filterCase{"OtherSelChange", kRemoteList, kSelChange, true, false, false, false},
        filterCase{"FolderDoubleClick", kRemoteList, kDoubleClick, true, false, false, true},
        filterCase{"EditChange", kPlay, 0x300 /* EN_CHANGE */, true, false, false, false},
        filterCase{"LanguageSelector", kLanguage, kClicked, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two clicks made before the queue is drained share one posted wake-up; if posting fails, the
// queue is dropped instead of waiting for a wake-up that never comes.
TEST(CommandQueue, ClicksInFlightShareOnePostAndAFailedPostDropsTheQueue) {
  Harness h;
  h.create(true);
  // Baseline, so the check below counts only the posts these two clicks caused.
  int before = h.host.posts;
  h.click(kOptions);
  h.click(kLogPage);
  // The second click found a post already pending and added nothing: two clicks, one post.
  EXPECT_EQ(h.host.posts, before + 1);
  EXPECT_EQ(h.view().commandQueue.size(), 2u);

  h.app->processDeferredEvents();  // the options page; the log page's click is stale
  // The stale click is discarded, not left behind, so the queue ends empty.
  ASSERT_TRUE(h.view().commandQueue.empty());
  // From here the host's post fails.
  h.host.postWorks = false;
  h.click(kBack);
  // With the post failed, the queued click is removed instead of waiting for a processing pass
  // that would never run.
  EXPECT_TRUE(h.view().commandQueue.empty());
}

// The first Options click rebuilds the page, which makes the second click, queued against the old
// page, stale; only one rebuild should happen.
TEST(CommandQueue, ASecondClickOnARebuildingCommandIsStale) {
  Harness h;
  h.create(true);
  h.click(kOptions);  // rebuilds the page: page 1
  h.click(kOptions);
  int builds = h.host.builds;
  h.app->processDeferredEvents();
  // Page 1 is the options page, and exactly one extra build shows the second click was dropped.
  EXPECT_EQ(h.view().page, 1);
  EXPECT_EQ(h.host.builds, builds + 1);
}

// A click belongs to the page that produced it; build() starts a new page, so the queued Play must
// not start an update.
TEST(CommandQueue, AClickFromARebuiltPageIsDropped) {
  Harness h;
  h.create(true);
  h.click(kPlay);
  h.app->build();  // same generation rule: the page was rebuilt meanwhile
  h.app->processDeferredEvents();
  EXPECT_FALSE(h.view().running());
}

// ---- operations and completion ----

// A failed update leaves its whole cause chain in the per-run diagnostic
// log: the message the player read and the library's words that the message
// leaves out, with the server's address hidden there too.
TEST(Operations, AFailuresWholeCauseChainReachesTheDiagnosticLog) {
  kestrune::test::TempDir dir;
  // Opens a per-run diagnostic log in the temporary folder; the app writes to it once the harness
  // passes it on.
  auto session = diagnostics::startIn(dir.path(), "launcher", "test");
  ASSERT_TRUE(session);
  Harness h;
  // Hands the session to the harness so the app created below logs into this file.
  h.diagnostic = *session;
  h.services.update = [](const CancelToken&, bool) -> Status {
    // The outer error is the player's message and the inner one the library's cause; the log has
    // to hold both.
    return Fail(
        Error("Не удалось подключиться к серверу обновлений",
              Error("Failed to connect to files.example.test port 80: Connection refused")));
  };
  h.create(true);
  h.click(kPlay);
  h.app->processDeferredEvents();
  ASSERT_TRUE(h.view().running());
  // The update runs on a worker; pumping delivers its completion to the window thread.
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  // The status line shows only the outer message, not the cause.
  EXPECT_EQ(h.view().status, "Не удалось подключиться к серверу обновлений");
  std::string log = kestrune::test::ReadFile((*session)->path());
  // The log entry joins the message and its detail in one line, with detail= holding the cause
  // chain.
  EXPECT_NE(log.find("work.error message=Не удалось подключиться к серверу обновлений detail="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Failed to connect to"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection refused"), std::string::npos) << log;
  // The host name from the inner error must not appear in the log, though the cause's other words
  // do.
  EXPECT_EQ(log.find("files.example.test"), std::string::npos) << log;
}

TEST(Operations, StopWithNothingRunning) {
  Harness h;
  h.create(true);
  // Calls command directly with nothing running; the window answers in the status line instead of
  // ignoring it.
  h.app->command(kStopPlayer, 0);
  EXPECT_EQ(h.view().status, "Нет активной операции для остановки.");
}

// A settings load held back by the test, used to check the loading phase and then that completion
// is applied exactly once.
TEST(Operations, ASettingsLoadCompletesOnceWithItsResult) {
  Harness h;
  std::atomic<bool> release{false};
  // Blocks until the test sets release, keeping the load observably in progress.
  h.services.load = [&](const CancelToken&) {
    while (!release)
      std::this_thread::sleep_for(5ms);
    Settings s = LoadedSettings();
    // AutoCheck off, so no update follows the load and the window ends idle.
    s.Update.AutoCheck = false;
    return Result<LoadedConfig>(LoadedConfig{std::move(s), {}, {}});
  };
  h.create(false);
  // startConfig returns whether a load started; here one must, since the window was created
  // without settings.
  ASSERT_TRUE(h.app->startConfig());
  EXPECT_EQ(h.view().phase, Phase::kLoadingSettings);
  // One pump while the load is still blocked: the window stays running and nothing is applied.
  h.pump();
  EXPECT_TRUE(h.view().running());
  EXPECT_FALSE(h.view().configLoaded);

  // Baseline so the completion's rebuild can be counted exactly.
  int builds = h.host.builds;
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_EQ(h.view().phase, Phase::kIdle);
  EXPECT_TRUE(h.view().configLoaded);
  // The player asked for nothing yet: the window is ready, not "Готово".
  EXPECT_EQ(h.view().status, "Готов к работе");
  // Completion rebuilds the page once, and the window title now comes from the loaded settings.
  EXPECT_EQ(h.host.builds, builds + 1);
  EXPECT_EQ(h.host.title, "Сервер - Launcher");
  h.pump();
  // A further pump must not apply the same result again; a second rebuild here would mean a double
  // completion.
  EXPECT_EQ(h.host.builds, builds + 1) << "completed twice";
  // Nothing the player asked for ran yet: no "Готово" over "0 / 0".
  EXPECT_EQ(ProgressTitle(h.view().snapshot), "Готов к работе");
  EXPECT_EQ(ProgressCountsLine(h.view().snapshot), "");
  // The heading says it once: the status line under it stays empty.
  EXPECT_EQ(StatusLineText(h.app->playerMessage(h.view().status),
                           h.app->playerMessage(ProgressTitle(h.view().snapshot))),
            "");
}

// The progress panel's heading once a check and update ended: a failure is
// an error, only the player's Stop is "Остановлено".
TEST(Operations, TheProgressHeadingSaysHowTheUpdateEnded) {
  // Each case ends a plain start(false) run a different way and checks only the progress heading.
  struct Case {
    const char* name;
    bool stop;
    std::function<Status(const CancelToken&, bool)> update;
    const char* title;
  } cases[] = {
      {"succeeded", false, [](const CancelToken&, bool) { return Status{}; }, "Готово"},
      {"failed", false,
       [](const CancelToken&, bool) -> Status { return Fail(Error("нет доступа к папке игры")); },
       "Ошибка"},
      {"stopped", true, stalled, "Остановлено"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.services.update = c.update;
    h.create(true);
    // start(false) starts the update directly, with no settings load first, since the window was
    // created with settings.
    ASSERT_TRUE(h.app->start(false)) << c.name;
    if (c.stop) {
      // The Stop click is queued and processed at once, so cancellation reaches the stalled update
      // while it waits.
      h.click(kStopPlayer);
      h.app->processDeferredEvents();
    }
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); })) << c.name;
    EXPECT_EQ(ProgressTitle(h.view().snapshot), c.title) << c.name;
  }
}

// An update that removed files the patch dropped says how many in the
// status line, in the player's language; one that removed none says "Готово".
TEST(Operations, TheStatusSaysHowManyDroppedFilesTheUpdateRemoved) {
  // Runs once with no removed files and once with three, comparing the status in Russian and in
  // English.
  for (std::int64_t removed : {0, 3}) {
    Harness h;
    h.services.update = [&](const CancelToken&, bool) {
      // Runs on the worker and writes the removed count into the shared reporter, where completion
      // reads it for the status.
      h.app->reporter().Set([&](Progress& p) { p.Removed = removed; });
      return Status{};
    };
    h.create(true);
    ASSERT_TRUE(h.app->start(false));
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
    // With 3 removed, the count follows the sentence; with 0 the status is the plain "Готово".
    EXPECT_EQ(h.view().status,
              removed ? "Готово. Удалено файлов, которых нет в патче: 3" : "Готово");
    EXPECT_EQ(translate("en", h.view().status),
              removed ? "Done. Files removed that the patch no longer contains: 3" : "Done");
  }
}

// One row per outcome after settings load: whether the automatic check ran, whether the announced
// release was downloaded, and whether the warning shows.
struct autoCase {
  const char* name;
  bool autoCheck;
  // The services announce a launcher release different from the running one.
  bool release;
  const char* failure;  // a recorded failure of the announced release
  // The release download fails its check and the update does not go through.
  bool downloadFails;
  // Expected number of game update runs.
  int updates;
  // Expected number of release downloads.
  int releaseDownloads;
  // Expected: the launcher warning for version 7.1 is shown.
  bool warned;
};

class AfterSettings : public ::testing::TestWithParam<autoCase> {};

// Joins every reporter log line with newlines so a test can search the whole log at once.
std::string logOf(App& app) {
  std::string log;
  for (const auto& line : app.reporter().SnapshotWithDetails(false).logs)
    log += line + "\n";
  return log;
}

// After settings load, an announced release takes precedence over the automatic check; only when
// no release is pending, or it is held back by a failure record, does the check run.
TEST_P(AfterSettings, AutoCheckYieldsToTheSelfUpdate) {
  const autoCase& c = GetParam();
  Harness h;
  h.services.release = c.release;
  if (c.failure)
    h.services.releaseFailure = c.failure;
  h.services.downloadFails = c.downloadFails;
  h.services.load = [&](const CancelToken&) {
    Settings s = LoadedSettings();
    s.Update.AutoCheck = c.autoCheck;
    // The announced version, which the expected warning text quotes.
    s.SelfUpdate.Version = "7.1";
    return Result<LoadedConfig>(LoadedConfig{std::move(s), {}, {}});
  };
  h.create(false);
  ASSERT_TRUE(h.app->startConfig());
  // Waits for the load itself, then separately for whatever the load set off to finish.
  ASSERT_TRUE(h.pumpUntil([&] { return h.view().configLoaded; }));
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_EQ(h.services.updates, c.updates);
  EXPECT_EQ(h.services.releaseDownloads, c.releaseDownloads);
  // The player sees the standard warning; why it failed is in the log.
  EXPECT_EQ(h.view().launcherWarning, c.warned ? LauncherUpdateWarning("7.1") : "");
  if (c.downloadFails) {
    // The reason for the failed download appears only in the log, while the player sees the
    // standard warning.
    EXPECT_NE(logOf(*h.app).find("контрольная сумма EXE"), std::string::npos) << logOf(*h.app);
  }
}

// DownloadFails has AutoCheck off, so no update runs at all; the release is still fetched once and
// still warns.
INSTANTIATE_TEST_SUITE_P(
    Table,
    AfterSettings,
    ::testing::Values(autoCase{"AutoCheck", true, false, nullptr, false, 1, 0, false},
                      autoCase{"NoAutoCheck", false, false, nullptr, false, 0, 0, false},
                      // The stand-in replacement cannot start: the warning says so.
                      autoCase{"ReleaseFirst", true, true, nullptr, false, 0, 1, true},
                      // A release that failed before is not retried on its
                      // own: the check runs as if none were announced.
                      autoCase{"RecordedFailure", true, true, "замена не удалась", false, 1, 0,
                               true},
                      autoCase{"DownloadFails", false, true, nullptr, true, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A release with a failure record is not fetched on a plain start, yet stays announced with a
// warning; Check for updates forces it once, and settings with no release clear the warning.
TEST(Operations, CheckForUpdatesRetriesAFailedReleaseAndClearsTheWarningOnceItIsGone) {
  Harness h;
  h.services.release = true;
  h.services.releaseFailure = "замена не удалась";
  Settings s = LoadedSettings();
  s.Language = "ru";
  s.SelfUpdate.Version = "7.1";
  h.create(true, s);
  // Returns false: the failure record keeps the release from starting, and no download or forced
  // check happens.
  ASSERT_FALSE(h.app->startLauncherUpdate(false));
  EXPECT_EQ(h.view().launcherWarning, LauncherUpdateWarning("7.1"));
  // The recorded failure text reaches the log, not the warning.
  EXPECT_NE(logOf(*h.app).find("замена не удалась"), std::string::npos) << logOf(*h.app);
  EXPECT_EQ(h.services.releaseDownloads, 0);
  EXPECT_EQ(h.services.forcedChecks, 0);

  // "Проверить обновления" forces the release past its failure record.
  h.click(kCheckUpdates);
  // Waits for both the forced download and the end of the run, since the download alone does not
  // mean the window is idle.
  ASSERT_TRUE(h.pumpUntil([&] { return h.services.releaseDownloads == 1 && !h.view().running(); }));
  EXPECT_EQ(h.services.forcedChecks, 1);

  // Settings that no longer announce another release clear the warning.
  h.services.release = false;
  // Nothing to start, and the warning set earlier is cleared.
  ASSERT_FALSE(h.app->startLauncherUpdate(false));
  EXPECT_EQ(h.view().launcherWarning, "");
}

// A failed load shows its error and cancels the pending Play, so no update follows.
TEST(Operations, AFailedSettingsLoadShowsItsErrorAndStartsNothing) {
  Harness h;
  h.services.load = [](const CancelToken&) -> Result<LoadedConfig> {
    return Fail(Error("HTTP 404: Not Found"));
  };
  h.create(false);
  // Play without settings schedules a load first and records what should follow it.
  h.app->command(kPlay, 0);
  ASSERT_EQ(h.view().followUp, FollowUp::kUpdateThenPlay);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_EQ(h.view().status, "HTTP 404: Not Found");
  EXPECT_FALSE(h.view().configLoaded);
  EXPECT_EQ(ProgressTitle(h.view().snapshot), "Ошибка");
  EXPECT_EQ(h.services.updates, 0);
  // The failure clears the follow-up, so a later load will not start the game.
  EXPECT_EQ(h.view().followUp, FollowUp::kNothing);
}

// The retry button on the page without settings must start a fresh load, with the window showing
// the settings stage while it runs.
TEST(Operations, RetryAfterAFailedSettingsLoadLoadsThemAgain) {
  Harness h;
  std::atomic<int> loads = 0;
  std::atomic<bool> release{false};
  h.services.load = [&](const CancelToken& token) -> Result<LoadedConfig> {
    // The retry waits until its stage was seen: a load that failed at once
    // would already have ended it.
    if (++loads == 2) {
      // Only the second load blocks, until released or cancelled, so the test can see its stage
      // before it fails.
      while (!release && !token.Cancelled())
        std::this_thread::sleep_for(5ms);
    }
    return Fail(Error("HTTP 503: Service Unavailable"));
  };
  h.create(false);
  ASSERT_TRUE(h.app->startConfig());
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  // The page without settings reuses the check-updates id for its retry button.
  h.click(kCheckUpdates);  // "Повторить загрузку" on the page without settings
  h.app->processDeferredEvents();
  EXPECT_TRUE(h.view().loadingSettings());
  EXPECT_EQ(h.app->reporter().SnapshotWithDetails(false).progress.Stage,
            ProgressStage::kLoadingSettings);
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  // One load at startup and one retry.
  EXPECT_EQ(loads, 2);
}

// ---- the game start ----

struct gameFolder {
  kestrune::test::TempDir dir;
  Settings settings() {
    Settings s = LoadedSettings();
    s.Base = PathText(dir.path());
    s.Client.Directory = "game";
    s.Client.Arguments = "-fast";
    return s;
  }
  void install() {
    std::filesystem::create_directories(dir / "game/system");
    // Only the file's existence matters here; the two bytes just give it content.
    kestrune::test::WriteFile(dir / "game/system/L2.exe", "MZ");
  }
};

// Play runs an update first, and the game starts only after that update has succeeded.
TEST(Launch, PlayStartsTheGameOnlyAfterItsOwnUpdate) {
  gameFolder game;
  game.install();
  Harness h;
  std::atomic<bool> release{false};
  h.services.update = [&](const CancelToken& token, bool) {
    while (!release && !token.Cancelled())
      std::this_thread::sleep_for(5ms);
    return token.Check();
  };
  Settings s = game.settings();
  // Keeps the window open after the launch so its status and shell record can be inspected.
  s.Client.CloseOnLaunch = false;
  h.create(true, s);
  h.click(kPlay);
  h.app->processDeferredEvents();
  ASSERT_TRUE(h.view().running());
  // One pump while the update is still blocked: no shell request yet.
  h.pump();
  EXPECT_TRUE(h.host.shell.empty()) << "the game started before its update ended";
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  ASSERT_EQ(h.host.shell.size(), 1u);
  // The game is started from its system folder with the configured arguments.
  EXPECT_EQ(PathFromText(h.host.shell[0].file), game.dir / "game/system/L2.exe");
  EXPECT_EQ(h.host.shell[0].parameters, "-fast");
  EXPECT_EQ(PathFromText(h.host.shell[0].directory), game.dir / "game/system");
  EXPECT_EQ(h.view().status, "Игра запущена");
}

// The game starts off the window thread: until the start's result is back,
// Play stays unavailable (a second press cannot start it twice) and the
// window neither says "Игра запущена" nor closes; then it does what the
// result says.
TEST(Launch, TheWindowWaitsForTheGamesStartOffItsThread) {
  // The host holds the shell result until the test calls finishShell, so the window's state
  // between request and result can be checked.
  struct Case {
    const char* name;
    bool closeOnLaunch;
    Status result;
    std::string status;  // after the result
    bool closed;
  };
  const std::vector<Case> cases = {
      {"started", false, Status{}, "Игра запущена", false},
      {"started and closes", true, Status{}, "", true},
      {"refused", false, Fail(Error("Windows не смог открыть файл или ссылку (код 5)")),
       "Не удалось запустить игру. Проверьте путь и права доступа.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gameFolder game;
    game.install();
    Harness h;
    // Record the shell request but deliver its result only through finishShell.
    h.host.deferShell = true;
    Settings s = game.settings();
    s.Client.CloseOnLaunch = c.closeOnLaunch;
    h.create(true, s);
    h.click(kPlay);
    h.app->processDeferredEvents();
    ASSERT_TRUE(h.view().running());
    // The update is over, yet the game's start is still pending.
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
    ASSERT_EQ(h.host.shell.size(), 1u);
    EXPECT_FALSE(h.host.enabled[kPlay]);
    EXPECT_NE(h.view().status, "Игра запущена");
    EXPECT_FALSE(h.host.destroyed);
    // A second Play while the start is pending: neither an update nor another shell request
    // follows.
    h.click(kPlay);
    h.app->processDeferredEvents();
    EXPECT_FALSE(h.view().running()) << "a second press started an update";
    EXPECT_EQ(h.host.shell.size(), 1u) << "a second press started the game again";
    EXPECT_EQ(h.view().phase, Phase::kStartingGame);
    // start(true) is refused too, so no update begins while the game opens its files.
    EXPECT_FALSE(h.app->start(true)) << "an update started while the game opens its files";

    // Delivers the start's result; only now does the window close, or show the status and enable
    // Play again.
    h.host.finishShell(c.result);
    EXPECT_EQ(h.host.destroyed, c.closed);
    if (!c.closed) {
      EXPECT_EQ(h.view().status, c.status);
      EXPECT_TRUE(h.host.enabled[kPlay]);
      EXPECT_EQ(h.view().phase, Phase::kIdle);
    }
  }
}

// Queued before Play in the same pass, the check is already running when Play is processed, so
// Play is dropped and does not wait for the check to finish.
TEST(Launch, PlayQueuedBehindACheckDoesNotRideOnIt) {
  gameFolder game;
  game.install();
  Harness h;
  h.create(true, game.settings());
  h.click(kCheckUpdates);
  h.click(kPlay);
  h.app->processDeferredEvents();  // one pass: the check starts, Play finds it running
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_TRUE(h.host.shell.empty());
  EXPECT_FALSE(h.host.destroyed);
}

// Without settings, one Play loads them, runs one update, starts the game and closes the window,
// since CloseOnLaunch is on by default here.
TEST(Launch, PlayWithoutSettingsLoadsThemThenUpdatesThenStartsAndCloses) {
  gameFolder game;
  game.install();
  Harness h;
  h.services.load = [&](const CancelToken&) {
    return Result<LoadedConfig>(LoadedConfig{game.settings(), {}, {}});
  };
  h.create(false);
  h.app->command(kPlay, 0);
  ASSERT_TRUE(h.pumpUntil([&] { return h.host.destroyed; }));
  EXPECT_EQ(h.services.updates, 1);
  ASSERT_EQ(h.host.shell.size(), 1u);
  // After the window is destroyed the app no longer reports itself as registered.
  EXPECT_FALSE(h.app->registered());
}

TEST(Launch, StopDuringTheUpdateStartsNoGame) {
  gameFolder game;
  game.install();
  Harness h;
  h.services.update = stalled;
  h.create(true, game.settings());
  h.click(kPlay);
  h.app->processDeferredEvents();
  // The game is only a follow-up of the running update at this point.
  ASSERT_EQ(h.view().followUp, FollowUp::kPlay);
  h.click(kStopPlayer);
  h.app->processDeferredEvents();
  // Stop first shows it is stopping; the final status comes from the update's own cancelled
  // result.
  EXPECT_EQ(h.view().status, "Останавливаю…");
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_TRUE(h.host.shell.empty());
  // The token's Check result becomes the status, and the game follow-up is dropped.
  EXPECT_EQ(h.view().status, "context canceled");
}

TEST(Launch, AMissingClientIsReportedByItsConfiguredName) {
  // install() is not called, so the executable is missing.
  gameFolder game;
  Harness h;
  h.create(true, game.settings());
  h.app->launch();
  // The status names the executable path relative to the client folder.
  EXPECT_EQ(h.view().status, "Игровой клиент не найден: system/L2.exe");
  EXPECT_TRUE(h.host.shell.empty());
}

TEST(Launch, AnExecutableOutsideTheClientFolderIsRefused) {
  gameFolder game;
  game.install();
  Harness h;
  Settings s = game.settings();
  // A relative path that climbs out of the client folder with "..".
  s.Client.Executable = "../game/system/L2.exe";
  h.create(true, s);
  h.app->launch();
  EXPECT_TRUE(h.host.shell.empty());
  // Only checks that a message is shown, not its wording.
  EXPECT_FALSE(h.view().status.empty());
}

// ---- pause and resume ----

// An update that reports one of four files done and waits to be stopped,
// on every run the test does not release; `kinds` records each run's full
// flag.
struct pausableUpdate {
  // Lets a test allow the update to finish; otherwise it runs until cancelled.
  std::atomic<bool> release{false};
  // One entry per run, holding its full flag, so a test can check what kind of run Resume started.
  std::vector<bool> kinds;
  std::function<Status(const CancelToken&, bool)> body(Harness& h) {
    // Captures this and the harness by reference, so both must outlive every run started with it.
    return [this, &h](const CancelToken& token, bool full) {
      kinds.push_back(full);
      // Reports 1 of 4 files and 300 of 1000 bytes, so the tests can tell a count line based on
      // files from one based on bytes.
      h.app->reporter().Set([](Progress& p) {
        p.Stage = ProgressStage::kDownloading;
        p.Done = 1;
        p.Total = 4;
        p.Bytes = 300;
        p.TotalBytes = 1000;
      });
      while (!release && !token.Cancelled())
        std::this_thread::sleep_for(5ms);
      return token.Check();
    };
  }
};

// Pause stops the run and keeps what it showed; Resume starts the same kind
// of run again (the download then continues from the partial files).
TEST(Pause, APausedUpdateKeepsItsProgressAndResumesTheSameKindOfRun) {
  // Pause is a cancellation that keeps its snapshot, and Resume starts another run with the same
  // full flag.
  Harness h;
  pausableUpdate update;
  h.services.update = update.body(h);
  h.create(true);
  // A full run, so the resume must also be full.
  ASSERT_TRUE(h.app->start(true));
  h.pump();
  EXPECT_EQ(h.host.captions.at(kPause), "Пауза");
  EXPECT_TRUE(h.host.enabled.at(kPause));

  // While the pause takes hold the window is still running and Pause is disabled against a second
  // press.
  h.click(kPause);
  h.app->processDeferredEvents();
  EXPECT_EQ(h.view().phase, Phase::kPausing);
  EXPECT_TRUE(h.view().running());
  EXPECT_EQ(h.view().status, "Приостанавливаю загрузку…");
  EXPECT_FALSE(h.host.enabled.at(kPause)) << "a second pause while the first takes hold";

  // Waits for the worker's cancelled result, which makes the window paused.
  ASSERT_TRUE(h.pumpUntil([&] { return h.view().phase == Phase::kPaused; }));
  EXPECT_FALSE(h.view().running());
  EXPECT_EQ(h.view().status, "Загрузка приостановлена");
  EXPECT_EQ(translate("en", h.view().status), "Download paused");
  EXPECT_EQ(ProgressHeading(h.view()), "Пауза");
  // The count line uses files: 1 of 4 is 25%, whereas the bytes, 300 of 1000, would give 30%.
  EXPECT_EQ(ProgressCountsLine(h.view().snapshot), "1 / 4     •     25%");
  // Stopped, the button shows the files done, as the window's bar does.
  EXPECT_EQ(TaskbarProgressFor(h.view().snapshot, h.view().running()),
            (TaskbarProgress{TaskbarState::kPaused, 1, 4}));
  // Pause is removed and Resume takes its place, with Play, Stop and Options available again.
  EXPECT_EQ(h.view().controls.count(kPause), 0u);
  EXPECT_EQ(h.host.captions.at(kResume), "Продолжить");
  for (int id : {kResume, kPlay, kStopPlayer, kOptions})
    EXPECT_TRUE(h.host.enabled.at(id)) << "control " << id;

  // The page keeps Resume when it is built again (a language, the options).
  h.click(kOptions);
  h.app->processDeferredEvents();
  h.click(kBack);
  h.app->processDeferredEvents();
  EXPECT_EQ(h.view().phase, Phase::kPaused);
  ASSERT_EQ(h.view().controls.count(kResume), 1u);

  // Lets the resumed run finish at once.
  update.release = true;
  h.click(kResume);
  h.app->processDeferredEvents();
  EXPECT_EQ(h.view().phase, Phase::kUpdating);
  EXPECT_EQ(h.view().controls.count(kPause), 1u);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  EXPECT_EQ(h.view().phase, Phase::kIdle);
  EXPECT_EQ(h.view().status, "Готово");
  // Both the first and the resumed run were full.
  EXPECT_EQ(update.kinds, (std::vector<bool>{true, true}));
  // Once idle, the page shows the full check again and no longer offers Resume.
  EXPECT_EQ(h.view().controls.count(kFullCheck), 1u);
  EXPECT_EQ(h.view().controls.count(kResume), 0u);
}

// A pause that does not take hold: the run ends as it would have.
TEST(Pause, ARunThatEndsOtherwiseIsNotPaused) {
  // Each case has a pause requested, but the run does not end as a pause.
  struct Case {
    const char* name;
    std::function<Status(const CancelToken&, bool)> update;
    bool stopToo;  // Stop pressed while the pause takes hold
    const char* status;
    const char* heading;
  } cases[] = {
      {"finished before the pause held",
       [](const CancelToken& token, bool) {
         // Finishes only once cancelled and then reports success, so the pause request meets a
         // completed run and the success stands.
         while (!token.Cancelled())
           std::this_thread::sleep_for(5ms);
         return Status{};
       },
       false, "Готово", "Готово"},
      {"failed",
       [](const CancelToken& token, bool) -> Status {
         while (!token.Cancelled())
           std::this_thread::sleep_for(5ms);
         return Fail(Error("нет доступа к папке игры"));
       },
       false, "нет доступа к папке игры", "Ошибка"},
      {"stopped while pausing", stalled, true, "context canceled", "Остановлено"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.services.update = c.update;
    h.create(true);
    ASSERT_TRUE(h.app->start(false)) << c.name;
    h.click(kPause);
    // Stop queued right after Pause, in the same pass.
    if (c.stopToo)
      h.click(kStopPlayer);
    h.app->processDeferredEvents();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); })) << c.name;
    EXPECT_EQ(h.view().phase, Phase::kIdle) << c.name;
    EXPECT_EQ(h.view().status, c.status) << c.name;
    EXPECT_EQ(ProgressHeading(h.view()), c.heading) << c.name;
    // After each outcome the window is idle and the full check comes back.
    EXPECT_EQ(h.view().controls.count(kFullCheck), 1u) << c.name;
  }
}

// Play's update, paused: only Resume leads on to the game; Stop ends the
// pause, and any other start is a run of its own.
TEST(Pause, OnlyResumeCarriesPlayOnToTheGame) {
  // From a paused Play, only Resume starts the game; Stop ends the pause, and Check for updates
  // runs on its own and does not lead to the game.
  struct Case {
    int after;
    std::size_t games;
    const char* status;
  } cases[] = {
      {kResume, 1, "Игра запущена"},
      {kStopPlayer, 0, "Остановлено"},
      {kCheckUpdates, 0, "Готово"},
  };
  for (const Case& c : cases) {
    gameFolder game;
    game.install();
    Harness h;
    pausableUpdate update;
    h.services.update = update.body(h);
    Settings s = game.settings();
    s.Client.CloseOnLaunch = false;
    h.create(true, s);
    h.click(kPlay);
    h.app->processDeferredEvents();
    h.click(kPause);
    h.app->processDeferredEvents();
    ASSERT_TRUE(h.pumpUntil([&] { return h.view().phase == Phase::kPaused; })) << c.after;
    // A pause must not count as the end of Play's update.
    EXPECT_TRUE(h.host.shell.empty()) << "a paused update started the game";
    // Released so the next run finishes at once, whatever command starts it.
    update.release = true;
    h.click(c.after);
    h.app->processDeferredEvents();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); })) << c.after;
    EXPECT_EQ(h.view().phase, Phase::kIdle) << c.after;
    EXPECT_EQ(h.host.shell.size(), c.games) << c.after;
    EXPECT_EQ(h.view().status, c.status) << c.after;
    // Every path clears the follow-up, so nothing starts the game later.
    EXPECT_EQ(h.view().followUp, FollowUp::kNothing) << c.after;
  }
}

// Nothing runs while paused: closing destroys the window at the next pass.
TEST(Pause, ClosingWhilePausedDestroysAtTheNextPass) {
  // A paused window has no worker to wait for, so closing takes the plain closing path.
  Harness h;
  pausableUpdate update;
  h.services.update = update.body(h);
  h.create(true);
  ASSERT_TRUE(h.app->start(false));
  h.click(kPause);
  h.app->processDeferredEvents();
  ASSERT_TRUE(h.pumpUntil([&] { return h.view().phase == Phase::kPaused; }));
  h.app->onClose();
  // Not kClosingWork: no worker is running.
  EXPECT_EQ(h.view().phase, Phase::kClosing);
  h.app->processDeferredEvents();
  EXPECT_TRUE(h.host.destroyed);
}

// ---- closing while work runs ----

// A window with a registration link, its button pressed: the link's address
// is being resolved by the test's service.
void pressRegistration(Harness& h) {
  // Russian UI with a registration link, so the button exists; after processing, the address is
  // being resolved by the harness's link service.
  Settings s = LoadedSettings();
  s.Language = "ru";
  s.Links.Registration = "https://example.test/";
  h.create(true, s);
  h.click(kLinkRegistration);
  h.app->processDeferredEvents();
}

// Closing while Play's update runs cancels the update, drops the game follow-up and destroys the
// window after the worker ends.
TEST(Closing, DuringAnUpdateWaitsForTheWorkerAndStartsNoGame) {
  gameFolder game;
  game.install();
  Harness h;
  h.services.update = stalled;
  h.create(true, game.settings());
  h.click(kPlay);
  h.app->processDeferredEvents();
  ASSERT_TRUE(h.view().running());

  // onClose does not destroy at once while work runs: it asks the worker to stop and waits.
  h.app->onClose();
  EXPECT_EQ(h.view().status, "Останавливаю операцию…");
  EXPECT_EQ(h.view().followUp, FollowUp::kNothing);
  EXPECT_EQ(h.view().phase, Phase::kClosingWork);
  ASSERT_TRUE(h.pumpUntil([&] { return h.host.destroyed; }));
  EXPECT_TRUE(h.host.shell.empty());
  // Play stays disabled through closing, so it cannot be offered again.
  EXPECT_FALSE(h.host.enabled.at(kPlay)) << "the closing window offers Play again";
  // The worker threads are joined after the window is gone.
  EXPECT_TRUE(h.pumpUntil([&] { return !h.app->workersRunning(); }));
}

// Even with nothing running, destruction waits for the next processing pass instead of happening
// inside onClose.
TEST(Closing, WithNothingRunningDestroysAtTheNextPass) {
  Harness h;
  h.create(true);
  h.app->onClose();
  EXPECT_FALSE(h.host.destroyed);
  h.app->processDeferredEvents();
  EXPECT_TRUE(h.host.destroyed);
}

// A load that completes after onClose is discarded: the settings must not be applied to a closing
// window.
TEST(Closing, ASettingsResultArrivingWhileClosingIsNotApplied) {
  Harness h;
  std::atomic<bool> release{false};
  h.services.load = [&](const CancelToken&) {
    while (!release)
      std::this_thread::sleep_for(5ms);
    return Result<LoadedConfig>(LoadedConfig{LoadedSettings(), {}, {}});
  };
  h.create(false);
  ASSERT_TRUE(h.app->startConfig());
  h.app->onClose();
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return h.host.destroyed; }));
  EXPECT_FALSE(h.view().configLoaded);
}

// A link resolution in progress at close is cancelled, and destroying the app joins it promptly
// instead of waiting out its time-out.
TEST(Closing, CancelsALinkResolutionAndJoinsIt) {
  Harness h;
  std::atomic<bool> cancelled{false};
  h.services.link = [&](const CancelToken& token, std::string_view) {
    // Keeps waiting until the token's wait returns false, then records that it observed the
    // cancellation.
    while (token.WaitFor(1s)) {
    }
    cancelled = true;
    return LinkAddress{"https://example.test/", {}};
  };
  pressRegistration(h);
  ASSERT_TRUE(h.view().linkLoading);
  h.app->onClose();
  h.app->processDeferredEvents();
  EXPECT_TRUE(h.host.destroyed);
  auto start = std::chrono::steady_clock::now();
  h.app.reset();  // the program's exit: must not wait for the link check's own time-out
  // The service waits in one-second steps, so under 2s shows the join did not wait out its own
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(cancelled);
  // A cancelled resolution must not open its address.
  EXPECT_TRUE(h.host.shell.empty());
}

// ---- links ----

struct linkCase {
  const char* name;
  const char* url;
  bool opened;
};

class LinkOpening : public ::testing::TestWithParam<linkCase> {};

// The shell is reached exactly when OpenableLink accepts the address; a refused address is
// reported in the log instead.
TEST_P(LinkOpening, OnlyHttpAddressesReachTheShell) {
  const linkCase& c = GetParam();
  Harness h;
  h.services.link = [&](const CancelToken&, std::string_view) { return LinkAddress{c.url, {}}; };
  pressRegistration(h);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().linkLoading; }));
  EXPECT_EQ(h.host.shell.size(), c.opened ? 1u : 0u);
  EXPECT_EQ(OpenableLink(c.url), c.opened);
  if (!c.opened) {
    Snapshot snap = h.app->reporter().SnapshotWithDetails(false);
    ASSERT_FALSE(snap.logs.empty());
    // The refusal is the latest log line.
    EXPECT_NE(snap.logs.back().find(kLinkRefusedText), std::string::npos);
    EXPECT_EQ(translate("en", kLinkRefusedText), "Link not opened: it is not an http(s) address");
  }
}

// Accepted: http or https with a host, in any letter case; refused: other schemes, paths, a quote
// inside the address, or no host.
INSTANTIATE_TEST_SUITE_P(
    Table,
    LinkOpening,
    ::testing::Values(linkCase{"Https", "https://forum.example.test/register?a=1", true},
                      linkCase{"HttpUpperCase", "HTTP://example.test/", true},
                      linkCase{"FileUrl", "file:///C:/Windows/System32/calc.exe", false},
                      linkCase{"Unc", "\\\\attacker.test\\share\\run.exe", false},
                      linkCase{"DrivePath", "C:\\Windows\\notepad.exe", false},
                      linkCase{"OtherScheme", "javascript:alert(1)", false},
                      linkCase{"HttpWithQuote", "https://example.test/\" -x", false},
                      linkCase{"NoHost", "https://", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link that does not open says why in the status line, and the window
// paints it though nothing else runs.
TEST(Links, AFailureIsShownInTheStatusOfAnIdleWindow) {
  // Each case fails at a different step: the address is not resolved, is not http(s), or the shell
  // fails to open it.
  struct Case {
    const char* name;
    LinkAddress address;
    Status shell;
    const char* status;
  } cases[] = {
      {"not resolved", {"", Error("адрес ссылки не задан")}, {}, "адрес ссылки не задан"},
      {"not http", {"file:///C:/x.exe", {}}, {}, kLinkRefusedText},
      {"the shell fails",
       {"https://example.test/", {}},
       Fail(Error("нет браузера")),
       "нет браузера"},
  };
  for (const Case& c : cases) {
    Harness h;
    std::atomic<bool> release{false};
    h.services.link = [&](const CancelToken&, std::string_view) {
      while (!release)
        std::this_thread::sleep_for(5ms);
      return c.address;
    };
    // The result the host's shell call returns for this case.
    h.host.shellResult = c.shell;
    pressRegistration(h);
    // One pump while resolution is blocked: the link is loading, yet the window does not count as
    // running.
    h.pump();
    ASSERT_TRUE(h.view().linkLoading) << c.name;
    ASSERT_FALSE(h.view().running()) << c.name;
    // Baseline for repaints, so the status change after release must cause at least one more.
    const int painted = h.host.invalidations;
    release = true;
    ASSERT_TRUE(h.pumpUntil([&] { return !h.view().linkLoading; })) << c.name;
    EXPECT_EQ(h.view().status, c.status) << c.name;
    // An idle window still has to repaint when a link's result changes the status.
    EXPECT_GT(h.host.invalidations, painted) << c.name << ": the status was never painted";
  }
}

// While one link resolves, link buttons are disabled and a second press reaches the service no
// more than once.
TEST(Links, ASecondPressWhileResolvingDoesNothing) {
  Harness h;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  h.services.link = [&](const CancelToken&, std::string_view) {
    ++calls;
    while (!release)
      std::this_thread::sleep_for(5ms);
    return LinkAddress{"https://example.test/", {}};
  };
  pressRegistration(h);
  EXPECT_FALSE(h.host.enabled.at(kLinkRegistration))
      << "link buttons stay enabled while one resolves";
  // Sent straight to command instead of through a click, so the guard inside command is what is
  // tested, not just the disabled button.
  h.app->command(kLinkRegistration, kClicked);
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().linkLoading; }));
  EXPECT_EQ(calls, 1);
  // Once resolution ends, the button is enabled again.
  EXPECT_TRUE(h.host.enabled.at(kLinkRegistration));
}

// ---- enabled states ----

TEST(Busy, WhileAnUpdateRunsOnlyStopAndLogStayEnabled) {
  // While an update runs, Play, Check, Options and the window size are disabled; Pause, Stop, the
  // log page and links stay enabled. After Stop, everything is enabled.
  Harness h;
  h.services.update = stalled;
  Settings s = LoadedSettings();
  s.Language = "ru";
  s.Links.Community = "https://example.test/";
  h.create(true, s);
  ASSERT_TRUE(h.app->start(false));
  // The full check gives its place to Pause while the update runs.
  EXPECT_EQ(h.view().controls.count(kFullCheck), 0u);
  // kFullCheck is absent while running, since Pause took its place.
  std::map<int, bool> expected = {{kPlay, false},         {kCheckUpdates, false}, {kPause, true},
                                  {kStopPlayer, true},    {kOptions, false},      {kLogPage, true},
                                  {kLinkCommunity, true}, {kWindowSize, false}};
  for (auto [id, on] : expected)
    EXPECT_EQ(h.host.enabled.at(id), on) << "control " << id;
  h.app->command(kStopPlayer, 0);
  ASSERT_TRUE(h.pumpUntil([&] { return !h.view().running(); }));
  // After the run Pause is gone, and the full check is back and enabled.
  expected.erase(kPause);
  expected[kFullCheck] = true;
  EXPECT_EQ(h.view().controls.count(kPause), 0u);
  for (auto [id, on] : expected)
    EXPECT_TRUE(h.host.enabled.at(id)) << "control " << id;
}

// A window with no settings loaded builds a page without Play, keeping retry and the log usable.
TEST(Busy, PlayNeedsLoadedSettings) {
  Harness h;
  h.create(false);
  // The page without settings has no Play; its retry and log buttons work.
  EXPECT_EQ(h.view().controls.count(kPlay), 0u);
  EXPECT_TRUE(h.host.enabled.at(kCheckUpdates));
  EXPECT_TRUE(h.host.enabled.at(kLogPage));
}

// ---- the first showing ----

TEST(Startup, TheWindowShowsAtOnceWhileTheSettingsLoad) {
  // begin shows the window once and at once, with the default title, while the settings load in
  // the background; completion retitles it without showing it again.
  Harness h;
  std::atomic<bool> release{false};
  h.services.load = [&](const CancelToken&) {
    while (!release)
      std::this_thread::sleep_for(5ms);
    return Result<LoadedConfig>(LoadedConfig{LoadedSettings(), {}, {}});
  };
  h.create(false);
  // Resets the count so only begin's show is counted.
  h.host.shown = 0;
  h.app->begin(std::nullopt);
  EXPECT_EQ(h.host.shown, 1);
  EXPECT_TRUE(h.view().loadingSettings());
  EXPECT_EQ(h.host.title, "Kestrune");
  release = true;
  ASSERT_TRUE(h.pumpUntil([&] { return h.view().configLoaded; }));
  EXPECT_EQ(h.host.shown, 1);
  EXPECT_EQ(h.host.title, "Сервер - Launcher");
  EXPECT_EQ(h.view().controls.count(kPlay), 1u);
}

// begin with a startup error shows the window with that error and starts no settings load.
TEST(Startup, AStartupErrorShowsTheWindowWithItAndLoadsNothing) {
  Harness h;
  h.create(false);
  h.host.shown = 0;
  h.app->begin(Error("Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков."));
  EXPECT_EQ(h.host.shown, 1);
  EXPECT_EQ(h.host.title, "Kestrune");
  EXPECT_FALSE(h.view().running());
  EXPECT_EQ(h.app->playerMessage(h.view().status),
            "Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.");
}

// tick refills the log box only when the log text changed, so a box the user has scrolled or
// edited is left alone.
TEST(Log, TheLogBoxIsRefilledOnlyWhenTheTextChanged) {
  Harness h;
  Settings s = LoadedSettings();
  s.Language = "en";
  h.create(true, s);
  h.click(kLogPage);
  h.app->processDeferredEvents();
  ASSERT_EQ(h.view().page, 2);
  // Logged in Russian; the English window shows it translated.
  h.app->reporter().Log("Готово");
  h.app->tick();
  EXPECT_NE(h.host.logBox.find("Done"), std::string::npos) << h.host.logBox;
  // Simulates a change to the box's contents made outside the app.
  h.host.logBox = "user scrolled";
  // No new log text since the last tick, so the box is not rewritten.
  h.app->tick();
  EXPECT_EQ(h.host.logBox, "user scrolled");
}

}  // namespace
}  // namespace kestrune::ui::test
