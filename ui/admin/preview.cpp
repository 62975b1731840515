/*
 * Runs the player window as a preview. `PreviewMode` hands the App the ordinary player page plus a
 * reload button, and that button leads to `reload`, which reads the saved admin.cfg again as App
 * settings work. While other work runs, `reload` sets `reloadPending` and cancels that work;
 * `Finished`, which the App calls once the work has ended, then starts the reload. `RefuseUpdate`
 * turns down every update the App would start.
 */
#include "ui/admin/preview.h"

#include "core/base/utf.h"
#include "core/launcher/distribution.h"
#include "core/net/remote_settings.h"
#include "core/platform/atomic_file.h"
#include "core/settings/translations.h"
#include "ui/ids.h"
#include "ui/page.h"

namespace kestrune::ui::admin {
namespace {

constexpr const char* kBackgroundUnavailable = "Фон недоступен: ";
constexpr const char* kReloadCaption = "Перезагрузить admin.cfg";

}  // namespace

int PreviewReloadX(int page, int width, int footerWidth) {
  // On the main page the button sits right of the footer text: a footer 300 wide gives x 541. On
  // other pages it is measured from the right edge: a width of 800 gives 638.
  return page == 0 ? footerWidth + 241 : width - 162;
}

bool PreviewMode::startBackground(App& app) {
  if (app.view().running() || app.settings().Theme.BackgroundURLs.empty())
    return false;
  Settings copy = app.settings();
  std::string folder = folder_;
  // The worker gets its own copies of the settings and the folder, so it reads nothing of the App
  // while it runs.
  return app.startSettingsWork(
      ProgressStage::kLoadingBackground,
      [copy = std::move(copy), folder](const CancelToken& token) mutable -> Result<LoadedConfig> {
        LoadedConfig result;
        // A background that fails to load is only a warning: the settings still come back.
        if (auto loaded = LoadRemoteBackground(token, copy, PathFromText(folder)); !loaded)
          result.warnings.push_back(kBackgroundUnavailable + loaded.error().message());
        // A cancel outranks the warning, so a stopped load returns no settings.
        if (auto stopped = token.Err())
          return Fail(*stopped);
        result.settings = std::move(copy);
        return result;
      });
}

void PreviewMode::reload(App& app) {
  if (app.view().running()) {
    // `Finished` checks this flag when the cancelled work ends and calls `reload` again.
    reloadPending = true;
    app.cancelWork();
    app.setStatus(kPreviewReloadingText);
    app.host().Invalidate(true);
    return;
  }
  // Cleared before starting, so this reload's own finish does not start another one.
  reloadPending = false;
  std::string source = source_, folder = folder_;
  if (app.startSettingsWork(ProgressStage::kPreviewReload,
                            [source, folder](const CancelToken& token) -> Result<LoadedConfig> {
                              LoadedConfig result;
                              auto loaded = LoadLauncherPreviewUpdate(token, PathFromText(source),
                                                                      PathFromText(folder));
                              if (!loaded)
                                return Fail(loaded.error());
                              result.settings = std::move(loaded->settings);
                              if (!loaded->warning.empty())
                                result.warnings.push_back(std::move(loaded->warning));
                              result.icon = std::move(loaded->icon);
                              return result;
                            })) {
    // The status changes only if the work started; `startSettingsWork` refuses while work runs or
    // the window closes.
    app.setStatus(kPreviewReloadingText);
  }
}

std::optional<std::vector<ControlSpec>> PreviewMode::Page(App& app) {
  std::vector<ControlSpec> page = PlayerPage(app.pageInput());
  // Right of the footer's version text, as wide as the painter draws it.
  const int footer = app.host().FooterWidth();
  ControlSpec reloadButton;
  reloadButton.id = kPreviewReload;
  reloadButton.cls = ControlClass::kButton;
  reloadButton.caption = translate(app.settings().Language, kReloadCaption);
  reloadButton.kind = "reload";
  reloadButton.x = PreviewReloadX(app.view().page, app.view().width, footer);
  reloadButton.y = app.view().height - 43;
  reloadButton.w = 28;
  reloadButton.h = 28;
  reloadButton.tooltip = reloadButton.caption;
  page.push_back(std::move(reloadButton));
  return page;
}

bool PreviewMode::Command(App& app, int id, int code) {
  if (id == kPreviewReload && code == kClicked) {
    reload(app);
    return true;
  }
  return false;
}

void PreviewMode::Finished(App& app, Result<WorkResult>&) {
  if (reloadPending && !app.view().running())
    reload(app);
}

bool PreviewMode::AlwaysEnabled(int id) const {
  return id == kPreviewReload;
}

std::optional<std::string> PreviewMode::Title(const App& app) const {
  return app.settings().Title + kPreviewTitleSuffix;
}

Status PreviewMode::ApplyIcon(App& app, const std::string& icon) {
  auto path = PathFromText(folder_) / kReloadIconName;
  // If the icon cannot be written or set, the error goes back to `applyLoadedSettings`, which then
  // keeps the old settings.
  if (auto written = atomicWrite(path, icon, kModePrivate, AtomicReplace); !written)
    return written;
  return app.host().SetIconsFromFile(PathText(path));
}

bool PreviewMode::RefuseUpdate(App& app, bool asked) {
  // The settings' automatic check after a load is no player's request: it
  // is skipped without a word, and the status keeps what the load said.
  if (asked)
    app.setStatus(kPreviewRefusedText);
  // Refuses every update, whether asked for or not.
  return true;
}

}  // namespace kestrune::ui::admin
