/*
 * Provides the test doubles behind the UI tests: settings as a server would publish them, a
 * Services table whose callbacks forward to TestServices' fields while counting calls, and a
 * Harness that builds an App on the recording host. Tests drive the App by pumping its tick timer
 * and deferred events, or by clicking controls of the current page.
 */
#include "tests/ui/ui_fixture.h"

namespace kestrune::ui::test {

Settings LoadedSettings() {
  Settings s = Defaults();
  s.Title = "Сервер";
  s.Language = "ru";
  s.Hosts = {"files.example.test"};
  s.Update.ManifestURLs = {"http://%s/patch/link.csv"};
  s.Update.ArchiveURLs = {"http://%s/patch/client"};
  return s;
}

Services TestServices::make() {
  Services out;
  out.loadSettings = [this](const CancelToken& token, const Bootstrap&) { return load(token); };
  out.update = [this](const CancelToken& token, const Settings&, bool full, Reporter&) {
    // Counts every update request before its body runs, including ones that later fail.
    ++updates;
    return update(token, full);
  };
  out.resolveLink = [this](const CancelToken& token, const Settings& s, std::string_view key) {
    // Without an override, "registration" maps to the registration link and any other key to the
    // community link.
    if (link)
      return link(token, key);
    return LinkAddress{key == "registration" ? s.Links.Registration : s.Links.Community, {}};
  };
  out.checkRelease = [this](const Settings&, const Bootstrap&, bool forced) {
    // A forced check counts itself and clears releaseFailure, so later checks report no failure.
    if (forced) {
      ++forcedChecks;
      releaseFailure.clear();
    }
    ReleaseCheck out;
    out.needed = release;
    // A failure is reported only when a release is needed.
    if (release && !releaseFailure.empty())
      out.failure = releaseFailure;
    return out;
  };
  out.downloadRelease = [this](const CancelToken&, const Settings&, const Bootstrap&,
                               Reporter&) -> Result<LauncherReplacement> {
    ++releaseDownloads;
    if (downloadFails)
      return Fail(Error("контрольная сумма EXE лаунчера не совпадает"));
    return LauncherReplacement{};
  };
  out.startReplacement = [](const LauncherReplacement&) -> Status {
    // Replacement always fails here, so tests see the failure path after a download.
    return Fail(Error("замена недоступна"));
  };
  out.windowsLanguage = [] { return std::string("en"); };
  return out;
}

void Harness::create(bool loaded, std::optional<Settings> settings) {
  Settings s;
  if (settings) {
    s = std::move(*settings);
  } else {
    s = loaded ? LoadedSettings() : Defaults();
    // Given settings are used as they are; otherwise the language is forced to "ru".
    s.Language = "ru";
  }
  AppSetup setup;
  setup.bootstrap.urls = {"http://127.0.0.1:9/sets.cfg"};
  setup.bootstrap.profile = "profile";
  setup.bootstrap.executable = "C:\\Games\\Kestrune.exe";
  setup.configLoaded = loaded;
  app = std::make_unique<App>(host, services.make(), std::move(s), diagnostic, std::move(setup));
  // Set after construction so RecordingHost::Destroy can call back into the App.
  host.app = app.get();
  app->showInitialWindow();
}

void Harness::pump() {
  app->onTickTimer();
  app->processDeferredEvents();
}

bool Harness::pumpUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The condition is tested before each pump, so one already true returns without pumping.
    pump();
  }
  return true;
}

void Harness::click(int id) {
  auto it = view().controls.find(id);
  // On a missing control this assertion returns from click without sending anything.
  ASSERT_NE(it, view().controls.end()) << "no control " << id << " on this page";
  app->onCommandMessage(id, kClicked, it->second);
}

}  // namespace kestrune::ui::test
