// The administrator console as a mode of the window: its five pages, the
// commands of their buttons, and the long work they start (packing, target
// test, publishing, server listing, reading the file list, building the
// player launcher) on the window's one worker. It also implements the
// forms' controls over the window's edit and list boxes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/patch/remote_fs.h"
#include "core/update/manifest.h"
#include "ui/admin/form.h"
#include "ui/app.h"

namespace kestrune::ui::admin {

inline constexpr const char* kPreviewOpenedText =
    "Предпросмотр открыт. Кнопка ↻ читает сохранённый admin.cfg.";
inline constexpr const char* kPreviewFailedText = "Не удалось открыть предпросмотр: ";

class Console final : public Mode, public FormControls {
 public:
  // `app` must outlive the console's use by it; the window sets app.mode.
  explicit Console(App& app) : app_(app) {}

  // Start: the status of a password store that could not be read, a
  // warning of the start (an interrupted build that could not be undone)
  // and the keys admin.cfg lacks go to the log.
  void begin(std::optional<Error> secretsError, std::optional<Error> warning = std::nullopt);

  // ---- Mode ----
  std::optional<std::vector<ControlSpec>> Page(App&) override;
  void Built(App&) override;
  bool Command(App&, int id, int code) override;
  void Finished(App&, Result<WorkResult>&) override;
  void BeforeRebuild(App&) override;
  bool AlwaysEnabled(int id) const override;
  std::optional<std::string> Title(const App&) const override;

  // ---- FormControls, over the page's controls ----
  bool Has(int id) const override;
  std::string Text(int id) const override;
  void SetText(int id, std::string_view text) override;
  void SetItems(int id, const std::vector<std::string>& lines) override;
  int Selection(int id) const override;
  void Select(int id, int index) override;

  ConsoleState state;

 private:
  bool command(App& app, int id, int code);
  Status readFields();
  Status saveFields();
  // Nothing runs and the form is saved: an operation that uses it may start;
  // otherwise the reason is in the status.
  bool savedForWork();
  void save();
  void switchPage(int page);
  void startPack();
  void startTargetTest();
  void startPublish();
  void startPrune(bool dryRun);
  void startEntries();
  void loadRemote();
  void prepareDistribution();
  void exportPublic();
  void showKeys();
  void startKeyWork(int id);
  void reload();
  void openPreview();
  void logMissingKeys();
  void showTargets();

  App& app_;
  // The running work reads the file list.
  bool entriesLoading_ = false;
  // The name of the launcher the running work builds, for the status line.
  std::string distributionOutput_;
  // What the running key work made or moved (the key's id, the file), for
  // the status line: written by the worker before its work finishes.
  std::shared_ptr<std::string> keyDone_;
};

}  // namespace kestrune::ui::admin
