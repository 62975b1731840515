// The preview of the player window, started by the console as a second
// copy of the program: the ordinary player pages over the settings the
// console handed in, a reload button that reads the saved admin.cfg again
// (settings and icon) without a restart, and no update or game start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/app.h"

namespace kestrune::ui::admin {

inline constexpr const char* kPreviewTitleSuffix = " - Предпросмотр лаунчера";
inline constexpr const char* kPreviewRefusedText =
    "Предпросмотр: обновление файлов и запуск игры отключены.";
inline constexpr const char* kPreviewReloadingText = "Перезагрузка предпросмотра…";
inline constexpr const char* kReloadIconName = "reload.ico";

class PreviewMode final : public Mode {
 public:
  // `source`: the admin.cfg a reload reads; `folder`: the preview folder.
  PreviewMode(std::string source, std::string folder)
      : source_(std::move(source)), folder_(std::move(folder)) {}

  // Fetches the background pictures into the preview folder, when the
  // settings name any; false when there are none (the window shows at once).
  bool startBackground(App& app);
  // Reads the saved admin.cfg again; while an operation runs, the reload
  // waits for it (which is cancelled).
  void reload(App& app);

  std::optional<std::vector<ControlSpec>> Page(App&) override;
  bool Command(App&, int id, int code) override;
  void Finished(App&, Result<WorkResult>&) override;
  bool AlwaysEnabled(int id) const override;
  std::optional<std::string> Title(const App&) const override;
  Status ApplyIcon(App&, const std::string& icon) override;
  bool RefuseUpdate(App&, bool asked) override;

  bool reloadPending = false;

 private:
  std::string source_;
  std::string folder_;
};

// The x of the preview's reload button on the main page: right of the
// footer version text of the given width.
int PreviewReloadX(int page, int width, int footerWidth);

}  // namespace kestrune::ui::admin
