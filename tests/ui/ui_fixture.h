// A window host that records what the state machine asks of the window, and
// an App wired to it, so the machine's tables run without a window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.h"

namespace kestrune::ui::test {

class RecordingHost final : public WindowHost {
 public:
  App* app = nullptr;
  bool postWorks = true;
  int posts = 0;
  int shown = 0;
  int builds = 0;
  bool destroyed = false;
  std::string title;
  std::string logBox;
  std::map<int, bool> enabled;          // by control id, after the last setBusy
  std::map<int, std::string> captions;  // by control id, as last created
  int languageIndex = -1;               // what the language box shows as selected
  bool languageDropped = false;
  int backgroundLoads = 0;
  int focused = 0;  // the control id with the keyboard focus, 0 for none
  struct shellCall {
    std::string file, parameters, directory;
  };
  std::vector<shellCall> shell;
  Status shellResult;  // what ShellOpen answers
  int invalidations = 0;
  std::map<int, std::string> texts;  // edit contents by control id, as the player typed
  std::string folderChoice;          // what the folder dialog returns ("" = cancelled)
  // Controls every page gets besides its own (the administrator's lists).
  std::vector<int> extraControls;
  // Runs inside CreateControls once the new controls exist: what the window
  // would process while the page is being built.
  std::function<void(const std::map<int, ControlHandle>&)> whileCreating;

  bool Post(Wake) override {
    ++posts;
    return postWorks;
  }
  void CreateControls(const std::vector<ControlSpec>& specs,
                      std::map<int, ControlHandle>& controls) override {
    ++builds;
    // The focused control goes with the old ones.
    focused = 0;
    controls.clear();
    enabled.clear();
    captions.clear();
    for (const auto& c : specs) {
      controls[c.id] = reinterpret_cast<ControlHandle>(++nextHandle_);
      captions[c.id] = c.caption;
      texts[c.id] = c.caption;
      ids_[controls[c.id]] = c.id;
    }
    for (int id : extraControls) {
      controls[id] = reinterpret_cast<ControlHandle>(++nextHandle_);
      ids_[controls[id]] = id;
    }
    if (whileCreating)
      whileCreating(controls);
  }
  void Enable(ControlHandle control, bool on) override { enabled[ids_[control]] = on; }
  void Invalidate(bool) override { ++invalidations; }
  void Show() override { ++shown; }
  void Destroy() override {
    if (destroyed)
      return;
    destroyed = true;
    app->onDestroy();
  }
  void SetTitle(const std::string& t) override { title = t; }
  void SetLogText(ControlHandle, const std::string& text) override { logBox = text; }
  Status ShellOpen(const std::string& file,
                   const std::string& parameters,
                   const std::string& directory) override {
    shell.push_back({file, parameters, directory});
    return shellResult;
  }
  // With `deferShell`, an open off the window thread answers only when the
  // test calls finishShell(), as the window's shell worker does later.
  bool deferShell = false;
  std::vector<std::function<void(Status)>> shellPending;
  void ShellOpenLater(const std::string& file,
                      const std::string& parameters,
                      const std::string& directory,
                      std::function<void(Status)> done) override {
    if (!deferShell) {
      WindowHost::ShellOpenLater(file, parameters, directory, std::move(done));
      return;
    }
    shell.push_back({file, parameters, directory});
    shellPending.push_back(std::move(done));
  }
  void finishShell(Status result) {
    auto pending = std::move(shellPending);
    shellPending.clear();
    for (auto& done : pending)
      done(result);
  }
  double MeasureLink(std::string_view text) override { return 7.0 * text.size(); }
  // As the window does: the default size arrives as a WM_SIZE.
  void ResetWindowSize() override {
    if (app->onResize(1040, 690))
      app->requestLayout();
  }
  int LanguageSelection(ControlHandle) override { return languageIndex; }
  bool LanguageDropped(ControlHandle) override { return languageDropped; }
  void Focus(ControlHandle c) override { focused = ids_[c]; }
  ControlHandle Focused() override {
    for (const auto& [handle, id] : ids_) {
      if (id == focused && app && app->view().controls.contains(id) &&
          app->view().controls.at(id) == handle)
        return handle;
    }
    return nullptr;
  }
  std::string Text(ControlHandle c) override { return texts[ids_[c]]; }
  void SetText(ControlHandle c, const std::string& text) override { texts[ids_[c]] = text; }
  std::string BrowseFolder() override { return folderChoice; }
  std::string LoadBackground() override {
    ++backgroundLoads;
    return "";
  }

 private:
  std::uintptr_t nextHandle_ = 0x1000;
  std::map<ControlHandle, int> ids_;
};

// Settings as a server would publish them, with addresses the tests never
// contact (the services are the tests' own).
Settings LoadedSettings();

// Services whose bodies the test controls; nothing touches the network.
struct TestServices {
  // Body of the check and update; by default it succeeds at once.
  std::function<Status(const CancelToken&, bool full)> update = [](const CancelToken&, bool) {
    return Status{};
  };
  std::function<Result<LoadedConfig>(const CancelToken&)> load = [](const CancelToken&) {
    return Result<LoadedConfig>(LoadedConfig{LoadedSettings(), {}, {}});
  };
  std::function<LinkAddress(const CancelToken&, std::string_view)> link;
  bool release = false;
  std::string releaseFailure;  // none when empty; cleared by a forced check
  bool downloadFails = false;
  int forcedChecks = 0;
  int updates = 0;
  int releaseDownloads = 0;
  Services make();
};

// An App on a RecordingHost, with a bootstrap so the settings can load.
struct Harness {
  RecordingHost host;
  TestServices services;
  diagnostics::SessionPtr diagnostic;  // the per-run log, when a test wants one
  std::unique_ptr<App> app;

  // `loaded`: the settings are in force (LoadedSettings(), or `settings`
  // when given); otherwise the window starts without them.
  void create(bool loaded, std::optional<Settings> settings = std::nullopt);
  const AppState& view() const { return app->view(); }
  // One 200 ms period: the tick timer fires and the deferred pass runs.
  void pump();
  // Pumps until `done` holds (at most 10 s); false on time-out.
  bool pumpUntil(const std::function<bool()>& done);
  // Sends a click from the control that the current page shows for `id`.
  void click(int id);
};

}  // namespace kestrune::ui::test
