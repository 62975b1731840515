// The console and the preview as modes of the window's state machine, on a
// host that keeps the controls' texts: page switches with a bad number,
// work refused while an operation runs, and the preview's reload.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "diagnostics/session.h"
#include "tests/support/test_support.h"
#include "ui/admin/console.h"
#include "ui/admin/form.h"
#include "ui/admin/preview.h"

namespace kestrune::ui::admin {
namespace {

// A window host whose edit boxes keep their texts and whose list boxes keep
// their lines and selection.
class FormHost final : public WindowHost {
 public:
  App* app = nullptr;
  std::map<ControlHandle, std::string> texts;
  std::map<ControlHandle, std::vector<std::string>> lines;
  std::map<ControlHandle, int> selection;
  std::vector<std::string> iconFiles;
  std::function<void(ControlHandle, bool)> onEnable;

  bool Post(Wake) override { return true; }
  void CreateControls(const std::vector<ControlSpec>& specs,
                      std::map<int, ControlHandle>& controls) override {
    controls.clear();
    texts.clear();
    lines.clear();
    selection.clear();
    for (const auto& c : specs) {
      auto h = reinterpret_cast<ControlHandle>(++next_);
      controls[c.id] = h;
      texts[h] = c.caption;
    }
  }
  void Enable(ControlHandle c, bool on) override {
    if (onEnable)
      onEnable(c, on);
  }
  void Invalidate(bool) override {}
  void Show() override {}
  void Destroy() override { app->onDestroy(); }
  void SetTitle(const std::string& t) override { title = t; }
  void SetLogText(ControlHandle, const std::string& text) override { logBox = text; }
  Status ShellOpen(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  double MeasureLink(std::string_view text) override { return 7.0 * text.size(); }
  int FooterWidth() override { return footer; }
  void ResetWindowSize() override {}
  std::string Text(ControlHandle c) override { return texts[c]; }
  void SetText(ControlHandle c, const std::string& t) override { texts[c] = t; }
  void SetItems(ControlHandle c, const std::vector<std::string>& l) override { lines[c] = l; }
  int Selection(ControlHandle c) override {
    auto it = selection.find(c);
    return it == selection.end() ? -1 : it->second;
  }
  void Select(ControlHandle c, int index) override { selection[c] = index; }
  Status SetIconsFromFile(const std::string& file) override {
    iconFiles.push_back(file);
    return {};
  }

  std::string title;
  std::string logBox;
  int footer = 0;  // the painted width of the footer's version text

 private:
  std::uintptr_t next_ = 0x2000;
};

struct Window {
  FormHost host;
  std::unique_ptr<Mode> mode;
  std::unique_ptr<App> app;

  void create(Settings s, bool admin, diagnostics::SessionPtr session = nullptr) {
    AppSetup setup;
    setup.admin = admin;
    setup.configLoaded = true;
    setup.width = admin ? 1124 : 1024;
    setup.height = admin ? 771 : 651;
    app =
        std::make_unique<App>(host, Services{}, std::move(s), std::move(session), std::move(setup));
    host.app = app.get();
  }
  void show() { app->showInitialWindow(); }
  void type(int id, std::string text) { host.texts[app->view().controls.at(id)] = std::move(text); }
  std::string text(int id) { return host.texts[app->view().controls.at(id)]; }
  void click(int id) {
    app->onCommandMessage(id, kClicked, app->view().controls.at(id));
    app->processDeferredEvents();
  }
  bool pumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      app->onTickTimer();
      app->processDeferredEvents();
    }
    return true;
  }
  ~Window() { app.reset(); }
};

TEST(AdminConsole, ATabSwitchWaitsForANumberThatReads) {
  Window w;
  Settings s;
  s.Packer.Compression = 3;
  w.create(s, true);
  auto console = std::make_unique<Console>(*w.app);
  w.app->setMode(console.get());
  w.show();
  EXPECT_EQ(w.host.title, "Конструктор - " + s.Title);
  ASSERT_EQ(w.text(kCompression), "3");

  w.type(kCompression, "1O");
  w.type(kClientDirectory, "typed");
  w.click(kTabFiles);
  EXPECT_EQ(w.app->view().page, kPagePack);
  EXPECT_EQ(w.app->view().status, "введите число от 0 до 9");
  EXPECT_EQ(w.app->view().s.Packer.Compression, 3);
  EXPECT_EQ(w.text(kCompression), "1O");  // still there to be corrected

  w.type(kCompression, "5");
  w.click(kTabTargets);
  EXPECT_EQ(w.app->view().page, kPageTargets);
  EXPECT_EQ(w.app->view().s.Packer.Compression, 5);
  EXPECT_EQ(w.app->view().s.Packer.ClientDirectory, "typed");

  // Adding a target selects it and shows its fields.
  w.click(kAddTarget);
  ASSERT_TRUE(w.app->view().controls.contains(kTargetName));
  EXPECT_EQ(w.text(kTargetName), "Новый сервер");
  EXPECT_EQ(w.host.lines[w.app->view().controls.at(kTargets)],
            (std::vector<std::string>{"● Новый сервер"}));
  w.click(kRemoveTarget);
  EXPECT_TRUE(w.app->view().s.Packer.Targets.empty());
  EXPECT_EQ(w.app->view().status, "Сервер удалён из формы. Сохраните настройки.");
}

TEST(AdminConsole, NothingStartsWhileAnOperationRuns) {
  Window w;
  w.create(Settings{}, true);
  auto console = std::make_unique<Console>(*w.app);
  w.app->setMode(console.get());
  w.show();
  ASSERT_TRUE(w.app->startWork(ProgressStage::kPacking,
                               [](const CancelToken& token, Reporter&) -> Result<WorkResult> {
                                 while (!token.Cancelled())
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 return Fail(*token.Err());
                               }));
  w.app->setStatus("работает");
  w.click(kPreview);
  w.click(kPack);
  w.click(kReloadAdmin);
  EXPECT_EQ(w.app->view().status, "работает");
  EXPECT_TRUE(w.app->view().running());
  w.click(kStopPack);
  EXPECT_EQ(w.app->view().status, "Останавливаю…");
  ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
}

TEST(AdminConsole, DetailsRefillTheLogAtOnce) {
  Window w;
  Settings s;
  s.MissingKeys = {"retries"};
  w.create(s, true);
  auto console = std::make_unique<Console>(*w.app);
  w.app->setMode(console.get());
  console->begin(Error("хранилище недоступно"));
  w.show();
  EXPECT_EQ(w.app->view().status, "Не удалось прочитать сохранённые пароли; введите их повторно");
  w.app->onTickTimer();
  w.app->processDeferredEvents();
  EXPECT_NE(w.host.logBox.find("  retries"), std::string::npos);
  EXPECT_EQ(w.host.logBox.find("хранилище недоступно"), std::string::npos);
  w.click(kDetails);
  EXPECT_TRUE(w.app->view().checks.at(kDetails));
  EXPECT_NE(w.host.logBox.find("хранилище недоступно"), std::string::npos);
  w.click(kDetails);
  EXPECT_EQ(w.host.logBox.find("хранилище недоступно"), std::string::npos);
}

// A console over an admin.cfg of its own with one FTP target whose password
// is in the store, the store redirected into the test's folder.
class ConsoleWithStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "appdata");
    appData_.emplace(L"AppData", (dir_ / "appdata").wstring());
    cfg_ = PathText(dir_ / "admin.cfg");
    ASSERT_TRUE(createSettingsFile(cfg_));
    auto s = LoadSettings(cfg_);
    ASSERT_TRUE(s) << s.error().message();
    Target t = DefaultTarget();
    t.Protocol = "ftp";
    t.Host = "127.0.0.1";
    t.Port = 1;  // nothing listens there: a test fails at once
    t.User = "deploy";
    t.Password = "stored-pw";
    s->Packer.Targets = {t};
    ASSERT_TRUE(Save(*s));
    ASSERT_TRUE(saveSecrets(*s));
    auto loaded = ReloadAdminSettings(cfg_);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->settings.Packer.Targets.at(0).Password, "stored-pw");
    w_.create(std::move(loaded->settings), true);
    console_ = std::make_unique<Console>(*w_.app);
    w_.app->setMode(console_.get());
    w_.show();
    w_.click(kTabTargets);
    ASSERT_EQ(w_.text(kTargetPassword), "stored-pw");
  }
  void TearDown() override { w_.app.reset(); }
  std::string store() { return test::ReadFile(*secretPath(w_.app->settings())); }

  test::TempDir dir_;
  std::string cfg_;
  Window w_;
  std::unique_ptr<Console> console_;
  std::optional<test::ScopedEnv> appData_;
};

// "Проверить связь" and "Обзор" try what is typed and store nothing: a
// mistyped password never replaces the stored one that works.
TEST_F(ConsoleWithStore, TheConnectionTestLeavesTheStoreAsItWas) {
  const std::string stored = store();
  const std::string config = test::ReadFile(cfg_);
  w_.type(kTargetPassword, "typed-wrong");
  w_.type(kTargetPort, "2");
  w_.click(kTestTarget);
  ASSERT_TRUE(w_.pumpUntil([&] { return !w_.app->view().running(); }));
  EXPECT_EQ(w_.app->settings().Packer.Targets[0].Port, 2);  // the typed values were tried
  EXPECT_EQ(store(), stored);
  EXPECT_EQ(test::ReadFile(cfg_), config);

  w_.click(kBrowseRemote);
  ASSERT_TRUE(w_.pumpUntil([&] { return !w_.app->view().running(); }));
  EXPECT_EQ(store(), stored);
  EXPECT_EQ(test::ReadFile(cfg_), config);
  auto reloaded = ReloadAdminSettings(cfg_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->settings.Packer.Targets.at(0).Password, "stored-pw");
}

// Save after a port change files the password under the target's new port:
// admin.cfg read again finds it, and the old port's entry is gone.
TEST_F(ConsoleWithStore, SaveAfterAPortChangeKeepsThePassword) {
  w_.type(kTargetPort, "2222");
  w_.click(kSaveTargets);
  EXPECT_EQ(w_.app->view().status, kStatusSaved);
  auto reloaded = ReloadAdminSettings(cfg_);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_EQ(reloaded->status, "admin.cfg перезагружен с диска");
  const Target& t = reloaded->settings.Packer.Targets.at(0);
  EXPECT_EQ(t.Port, 2222);
  EXPECT_EQ(t.Password, "stored-pw");
  Settings old = reloaded->settings;
  old.Packer.Targets[0].Port = 1;
  ASSERT_TRUE(loadSecrets(old));
  EXPECT_EQ(old.Packer.Targets[0].Password, "");
}

// The last status line of the console's diagnostic log.
std::string lastStatusLine(const std::filesystem::path& log) {
  std::string text = test::ReadFile(log);
  std::string last;
  std::size_t at = 0;
  while ((at = text.find("admin.status text=", at)) != std::string::npos) {
    std::size_t end = text.find('\n', at);
    last = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end;
  }
  while (!last.empty() && (last.back() == '\r' || last.back() == ' '))
    last.pop_back();
  return last;
}

// When the work's buttons come back, the status (and its line in the
// diagnostic log, which support and the end-to-end checks read) already says
// how the work ended: a script that waits for Publish to be enabled reads
// "Готово", not the line before it; a prepared launcher's status is not
// "Готово" for a moment first.
TEST(AdminConsole, TheFinalStatusIsRecordedBeforeTheButtonsComeBack) {
  struct Case {
    const char* name;
    std::function<Result<WorkResult>()> result;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"done", [] { return Result<WorkResult>(WorkResult(std::monostate{})); }, "Готово"},
      {"failed", [] { return Result<WorkResult>(Fail(Error("сервер отказал"))); },
       "сервер отказал"},
      {"launcher prepared", [] { return Result<WorkResult>(WorkResult(PreparedDistribution{})); },
       " подготовлен. Загрузите EXE на хостинг, затем sets.cfg."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto session = diagnostics::startIn(dir.path(), "admin", "test");
    ASSERT_TRUE(session);
    const std::filesystem::path log = (*session)->path();
    Window w;
    Settings s;
    s.Packer.Targets.emplace_back();
    w.create(s, true, *session);
    auto console = std::make_unique<Console>(*w.app);
    w.app->setMode(console.get());
    w.show();
    w.click(kTabTargets);
    ASSERT_EQ(w.app->view().page, kPageTargets);
    const ControlHandle publish = w.app->view().controls.at(kPublish);
    std::vector<std::pair<std::string, std::string>> seen;  // status, logged line
    w.host.onEnable = [&](ControlHandle h, bool on) {
      if (h == publish && on && !w.app->view().running())
        seen.emplace_back(w.app->view().status, lastStatusLine(log));
    };
    auto body = c.result;
    ASSERT_TRUE(w.app->startWork(ProgressStage::kPublishing,
                                 [body](const CancelToken&, Reporter&) { return body(); }));
    ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, c.status);
    EXPECT_EQ(seen.front().second, "admin.status text=" + c.status);
    EXPECT_EQ(w.app->view().status, c.status);
  }
}

// A preview over a saved admin.cfg, showing settings that check for updates
// on their own after a load.
struct PreviewWindow {
  test::TempDir dir;
  Window w;
  PreviewMode* mode = nullptr;

  PreviewWindow() {
    const std::string cfg = PathText(dir / "admin.cfg");
    EXPECT_TRUE(createSettingsFile(cfg));
    auto saved = LoadSettings(cfg);
    EXPECT_TRUE(saved);
    if (saved) {
      saved->Title = "Перезагруженный";
      EXPECT_TRUE(Save(*saved));
    }
    std::filesystem::create_directories(dir / "preview-1");
    w.create(settings(), false);
    auto preview = std::make_unique<PreviewMode>(cfg, PathText(dir / "preview-1"));
    mode = preview.get();
    w.mode = std::move(preview);
    w.app->setMode(mode);
    w.show();
  }
  static Settings settings() {
    Settings s;
    s.Title = "Исходный";
    s.Language = "ru";
    s.Update.AutoCheck = true;
    return s;
  }
};

TEST(AdminPreview, UpdatesAreRefusedAndAReloadWaitsForTheRunningOne) {
  PreviewWindow p;
  Window& w = p.w;
  PreviewMode& mode = *p.mode;
  const auto& dir = p.dir;
  EXPECT_EQ(w.host.title, "Исходный - Предпросмотр лаунчера");
  ASSERT_TRUE(w.app->view().controls.contains(kPreviewReload));
  // No background addresses: nothing to fetch, the window shows at once.
  EXPECT_FALSE(mode.startBackground(*w.app));

  w.click(kPlay);
  EXPECT_EQ(w.app->view().status, "Предпросмотр: обновление файлов и запуск игры отключены.");
  EXPECT_FALSE(w.app->view().running());

  // A reload asked for while something runs cancels it and follows it.
  ASSERT_TRUE(w.app->startWork(ProgressStage::kLoadingBackground,
                               [](const CancelToken& token, Reporter&) -> Result<WorkResult> {
                                 while (!token.Cancelled())
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 return Fail(*token.Err());
                               }));
  w.click(kPreviewReload);
  EXPECT_TRUE(mode.reloadPending);
  EXPECT_EQ(w.app->view().status, "Перезагрузка предпросмотра…");
  ASSERT_TRUE(w.pumpUntil([&] {
    return w.host.title == "Перезагруженный - Предпросмотр лаунчера";
  })) << w.app->view().status;
  EXPECT_FALSE(mode.reloadPending);
  ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
  EXPECT_EQ(w.app->view().s.Title, "Перезагруженный");
  // The reload brought the default icon, into the preview folder.
  ASSERT_EQ(w.host.iconFiles.size(), 1u);
  EXPECT_EQ(PathFromText(w.host.iconFiles[0]), dir / "preview-1" / "reload.ico");
  EXPECT_TRUE(std::filesystem::exists(dir / "preview-1" / "reload.ico"));
}

TEST(AdminPreview, TheReloadButtonSitsRightOfTheFooterOnTheMainPage) {
  EXPECT_EQ(PreviewReloadX(0, 1024, 18), 259);
  EXPECT_EQ(PreviewReloadX(0, 1024, 110), 351);
  EXPECT_EQ(PreviewReloadX(1, 1024, 18), 862);
}

// The automatic check that follows a load is nobody's request: the preview
// skips it quietly and the load's "Готов к работе" stays; a check the player
// asks for is still refused with the reason.
TEST(AdminPreview, TheAutomaticCheckAfterALoadLeavesTheLoadsStatusInPlace) {
  PreviewWindow p;
  Window& w = p.w;
  ASSERT_TRUE(w.app->startSettingsWork(ProgressStage::kLoadingBackground,
                                       [](const CancelToken&) -> Result<LoadedConfig> {
                                         return LoadedConfig{PreviewWindow::settings(), {}, {}};
                                       }));
  ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
  EXPECT_EQ(w.app->view().status, "Готов к работе");
  w.click(kPreviewReload);
  ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
  EXPECT_EQ(w.app->view().s.Title, "Перезагруженный");
  EXPECT_EQ(w.app->view().status, "Готов к работе");
  w.click(kCheckUpdates);
  EXPECT_EQ(w.app->view().status, "Предпросмотр: обновление файлов и запуск игры отключены.");
}

// A reload asked for while a load runs follows that load, even when the load
// completes instead of stopping: its finish starts the reload and nothing
// else (no automatic check, no idle progress over the reload's).
TEST(AdminPreview, ALoadThatAReloadWaitsForEndsInTheReload) {
  PreviewWindow p;
  Window& w = p.w;
  std::atomic<bool> release{false};
  ASSERT_TRUE(w.app->startSettingsWork(
      ProgressStage::kLoadingBackground, [&release](const CancelToken&) -> Result<LoadedConfig> {
        // Done before the cancel reaches it.
        while (!release)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return LoadedConfig{PreviewWindow::settings(), {}, {}};
      }));
  w.click(kPreviewReload);
  ASSERT_TRUE(p.mode->reloadPending);
  release = true;
  ASSERT_TRUE(w.pumpUntil([&] { return !p.mode->reloadPending; }));
  // The tick that took the load started the reload.
  EXPECT_TRUE(w.app->view().loadingSettings());
  EXPECT_EQ(w.app->view().status, "Перезагрузка предпросмотра…");
  EXPECT_EQ(w.app->reporter().SnapshotSince(0, false).progress.Stage,
            ProgressStage::kPreviewReload);
  ASSERT_TRUE(w.pumpUntil([&] { return !w.app->view().running(); }));
  EXPECT_EQ(w.host.title, "Перезагруженный - Предпросмотр лаунчера");
  EXPECT_EQ(w.app->view().status, "Готов к работе");
}

// The reload button stands right of the footer's version text as the painter
// measures it in its font, whatever the text's length in characters.
TEST(AdminPreview, TheReloadButtonFollowsTheMeasuredFooter) {
  PreviewWindow p;
  for (int footer : {18, 57, 110}) {
    SCOPED_TRACE(footer);
    p.w.host.footer = footer;
    auto page = p.mode->Page(*p.w.app);
    ASSERT_TRUE(page);
    auto reload = std::find_if(page->begin(), page->end(),
                               [](const ControlSpec& c) { return c.id == kPreviewReload; });
    ASSERT_NE(reload, page->end());
    EXPECT_EQ(reload->x, PreviewReloadX(0, 1024, footer));
    EXPECT_EQ(reload->x, 229 + footer + 12) << "12 pixels right of the footer at 229";
  }
}

}  // namespace
}  // namespace kestrune::ui::admin
