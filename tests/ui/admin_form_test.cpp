// The console's forms without a window: the pages as data, reading and
// saving the typed values, the file-list editor and the server folder paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/settings/config_template.h"
#include "tests/support/test_support.h"
#include "ui/admin/form.h"

namespace kestrune::ui::admin {
namespace {

// Controls as a map: edit texts by id, list box lines and selections.
class FakeControls final : public FormControls {
 public:
  // Edit-control texts by control id. Text returns "" for an id that is not here, so only Has can
  // tell a missing field from an empty one.
  std::map<int, std::string> texts;
  // List box lines by id. build gives each list box an empty vector, so Has reports it before any
  // SetItems call.
  std::map<int, std::vector<std::string>> items;
  // Selections are kept across build, which clears only texts and items. Selection returns -1 for
  // an id never selected, and the tests use that as "no line chosen".
  std::map<int, int> selected;

  // The controls a page builds, with the texts it fills in.
  void build(const std::vector<ControlSpec>& specs) {
    // Clearing first lets a rebuild hold only the new page's controls, so Has turns false for a
    // field the new page no longer builds.
    texts.clear();
    items.clear();
    for (const auto& c : specs) {
      // An edit starts with its caption as its text, which is the value the page filled in. Labels
      // and other classes are not tracked, so Has is false for them.
      if (c.cls == ControlClass::kEdit)
        texts[c.id] = c.caption;
      if (c.cls == ControlClass::kListBox)
        items[c.id] = {};
    }
  }
  bool Has(int id) const override { return texts.contains(id) || items.contains(id); }
  std::string Text(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? "" : it->second;
  }
  void SetText(int id, std::string_view text) override { texts[id] = std::string(text); }
  void SetItems(int id, const std::vector<std::string>& lines) override { items[id] = lines; }
  int Selection(int id) const override {
    auto it = selected.find(id);
    return it == selected.end() ? -1 : it->second;
  }
  void Select(int id, int index) override { selected[id] = index; }
};

// Builds a page from the settings and console state, passed by address together with the window
// size. Tests that do not care about layout use the default size.
std::vector<ControlSpec> pageOf(const Settings& s,
                                const ConsoleState& st,
                                int w = 1140,
                                int h = 810) {
  return AdminPage({&s, &st, w, h});
}

// Number accepts trimmed whole numbers within an inclusive min..max. Both ends pass (9 of 0..9,
// 65535 of 0..65535). A letter O, a decimal point, a minus sign, empty text or a value outside the
// range all fail.
TEST(AdminNumber, ReadsWholeNumbersInRange) {
  const struct {
    const char* text;
    long long min, max;
    std::optional<long long> value;
  } cases[] = {
      {" 12 ", 1, 32, 12},         {"0", 1, 32, std::nullopt}, {"1O", 0, 9, std::nullopt},
      {"40", 0, 32, std::nullopt}, {"", 0, 9, std::nullopt},   {"9", 0, 9, 9},
      {"-1", 0, 9, std::nullopt},  {"65535", 0, 65535, 65535}, {"3.5", 0, 9, std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = Number(c.text, c.min, c.max);
    if (c.value) {
      ASSERT_TRUE(n) << c.text;
      EXPECT_EQ(*n, *c.value) << c.text;
    } else {
      ASSERT_FALSE(n) << c.text;
      // Every failure gives the same message built from the bounds, e.g. 1 and 32 give "введите
      // число от 1 до 32".
      EXPECT_EQ(n.error().message(),
                "введите число от " + std::to_string(c.min) + " до " + std::to_string(c.max));
    }
  }
}

// An admin.cfg from the template in a folder of its own, with the password
// store redirected into the same folder.
class AdminFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[4096];
    // On success the call returns the length without the terminator. When the buffer is too small
    // it returns the size needed, so n < 4096 means the whole value was copied.
    DWORD n = GetEnvironmentVariableW(L"AppData", buf, 4096);
    if (n > 0 && n < 4096)
      savedAppData_ = std::wstring(buf, n);
    std::filesystem::create_directories(dir_ / "appdata");
    // This must happen before the settings are created and loaded, so that any path built from
    // AppData lands inside the temporary folder.
    SetEnvironmentVariableW(L"AppData", (dir_ / "appdata").c_str());
    cfg_ = PathText(dir_ / "admin.cfg");
    ASSERT_TRUE(createSettingsFile(cfg_));
    auto loaded = LoadSettings(cfg_);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // s_ starts as the settings read back from disk. Each test edits it and then saves or rereads
    // it.
    s_ = std::move(*loaded);
  }
  void TearDown() override {
    // Restores the saved value. If none was saved, passing nullptr deletes the variable, so later
    // tests see the environment unchanged.
    SetEnvironmentVariableW(L"AppData", savedAppData_ ? savedAppData_->c_str() : nullptr);
  }

  test::TempDir dir_;
  std::string cfg_;
  Settings s_;
  ConsoleState st_;
  // Check-box states by id, passed to SaveFields. These tests leave it empty.
  std::map<int, bool> checks_;
  FakeControls c_;
  std::optional<std::wstring> savedAppData_;
};

// Both an out-of-range value and a non-number are tried. The page is rebuilt from s_ each time, so
// the form starts from the current values.
TEST_F(AdminFiles, ABadNumberKeepsItsValueAndNothingIsSaved) {
  for (const char* typed : {"40", "1O"}) {
    SCOPED_TRACE(typed);
    // Taken on each pass to prove a failed save leaves the file unchanged byte for byte.
    const std::string before = test::ReadFile(cfg_);
    const auto previous = s_.Packer.Compression;
    c_.build(pageOf(s_, st_));
    c_.texts[kCompression] = typed;
    c_.texts[kClientDirectory] = "typed-client";
    // The save reads every field into s_, keeping the valid ones such as the client folder. It
    // writes nothing to disk while any field is invalid.
    auto saved = SaveFields(s_, st_, checks_, c_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "введите число от 0 до 9");
    // The bad number keeps what it was; the other typed values are taken.
    EXPECT_EQ(s_.Packer.Compression, previous);
    EXPECT_EQ(s_.Packer.ClientDirectory, "typed-client");
    EXPECT_EQ(test::ReadFile(cfg_), before);
  }
  // Corrected, the same form saves.
  c_.texts[kCompression] = "7";
  ASSERT_TRUE(SaveFields(s_, st_, checks_, c_));
  // Reading back from disk proves the values were written, not only kept in memory.
  EXPECT_EQ(LoadSettings(cfg_)->Packer.Compression, 7);
  EXPECT_EQ(LoadSettings(cfg_)->Packer.ClientDirectory, "typed-client");
}

TEST_F(AdminFiles, ANewTargetSavesItsKeysAndThePasswordOnlyInTheStore) {
  s_.Packer.Targets.push_back(DefaultTarget());
  // Selecting target 0 makes the targets page build that target's fields.
  st_.target = 0;
  st_.page = kPageTargets;
  auto page = pageOf(s_, st_);
  c_.build(page);
  ASSERT_TRUE(c_.Has(kTargetPassword));
  auto password = std::find_if(page.begin(), page.end(),
                               [](const ControlSpec& x) { return x.id == kTargetPassword; });
  EXPECT_EQ(password->kind, "password");
  // Host and protocol are typed padded and in capitals. After the reload they come back trimmed
  // and lower-cased.
  c_.texts[kTargetHost] = " 127.0.0.1 ";
  c_.texts[kTargetProtocol] = " FTP ";
  c_.texts[kTargetPort] = "2121";
  c_.texts[kTargetUser] = "kestrune";
  c_.texts[kTargetPassword] = "s3cret-Пароль";
  ASSERT_TRUE(SaveFields(s_, st_, checks_, c_));

  const std::string text = test::ReadFile(cfg_);
  // Keys are numbered from one, so target index 0 is written as ftp.1.
  for (const char* key :
       {"ftp.1.name", "ftp.1.enabled", "ftp.1.protocol", "ftp.1.host", "ftp.1.port", "ftp.1.user",
        "ftp.1.remote_archive_directory", "ftp.1.remote_manifest_path"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  // The password must appear in admin.cfg in no form, and in the store file never as plain text.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  auto store = secretPath(s_);
  ASSERT_TRUE(store);
  EXPECT_EQ(test::ReadFile(*store).find("s3cret"), std::string::npos);  // protected

  // The reload reads admin.cfg again and takes the password from the store, giving back exactly
  // what was typed.
  auto reloaded = ReloadAdminSettings(cfg_);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_EQ(reloaded->status, "admin.cfg перезагружен с диска");
  ASSERT_EQ(reloaded->settings.Packer.Targets.size(), 1u);
  const Target& t = reloaded->settings.Packer.Targets[0];
  EXPECT_EQ(t.Host, "127.0.0.1");
  EXPECT_EQ(t.Protocol, "ftp");
  EXPECT_EQ(t.Port, 2121);
  EXPECT_EQ(t.Password, "s3cret-Пароль");
}

// The line under a target's fields says where its password comes from: a
// target that names an environment variable says so, and says when the
// field's password is used instead.
TEST(AdminForm, ThePasswordLineNamesTheVariableItComesFrom) {
  // The target at index 1 is used, so the expected lines name the key ftp.2. The password text
  // shows only in the two cases where a variable is set.
  struct Case {
    const char* env;
    const char* password;
    std::string line;
  } cases[] = {
      {"", "", "Пароль шифруется средствами Windows и сохраняется отдельно от admin.cfg."},
      {"", "pw", "Пароль шифруется средствами Windows и сохраняется отдельно от admin.cfg."},
      {"DEPLOY_PW", "",
       "Пароль берётся из переменной окружения DEPLOY_PW (ftp.2.password_environment_variable). "
       "Пароль, сохранённый здесь, заменит её."},
      {"DEPLOY_PW", "pw",
       "Пароль из поля используется вместо переменной окружения DEPLOY_PW "
       "(ftp.2.password_environment_variable)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + "/" + c.password);
    Settings s;
    s.Packer.Targets = {DefaultTarget(), DefaultTarget()};
    s.Packer.Targets[1].PasswordEnv = c.env;
    s.Packer.Targets[1].Password = c.password;
    ConsoleState st;
    st.page = kPageTargets;
    st.target = 1;
    // The line is searched for by caption among all controls. Its id and position are not checked.
    auto page = pageOf(s, st);
    EXPECT_TRUE(std::any_of(page.begin(), page.end(),
                            [&](const ControlSpec& x) { return x.caption == c.line; }));
  }
}

TEST_F(AdminFiles, AFileListThatCannotBeReadGivesAnEmptyListAndTheMessage) {
  // A leftover row proves that a failed load clears old entries instead of keeping them.
  st_.entries.push_back(Entry{});
  s_.Packer.ManifestPath = PathText(dir_ / "missing" / "link.csv");
  auto loaded = LoadEntries(s_, st_);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().message().empty());
  EXPECT_TRUE(st_.entries.empty());
  // The list counts as loaded even after the failure.
  EXPECT_TRUE(st_.entriesLoaded);
}

TEST_F(AdminFiles, ReloadOfAnUnreadableFileNamesIt) {
  // "many" is not a number, so loading fails. The message must start with the reload prefix.
  test::WriteFile(cfg_, "pack_threads = many\n");
  auto reloaded = ReloadAdminSettings(cfg_);
  ASSERT_FALSE(reloaded);
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(reloaded.error().message().rfind("Не удалось перезагрузить admin.cfg: ", 0), 0u);
}

TEST_F(AdminFiles, AddingAFileInsideTheClientFolder) {
  s_.Packer.ClientDirectory = PathText(dir_ / "client");
  const std::string inside = PathText(dir_ / "client" / "sub" / "b.dat");
  const std::string outside = PathText(dir_ / "other" / "b.dat");
  // The existing list is trimmed. The chosen file is added relative to the client folder, with
  // forward slashes, after a ';'. An empty list gives just the new path. A file outside the folder
  // is refused.
  auto added = AddIgnoredFile(s_, " a.txt ", inside);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "a.txt;sub/b.dat");
  EXPECT_EQ(*AddIgnoredFile(s_, "", inside), "sub/b.dat");
  auto refused = AddIgnoredFile(s_, "a.txt", outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Выберите файл внутри папки клиента");
}

Entry entry(std::string path, bool force, std::int64_t size) {
  Entry e;
  e.Path = std::move(path);
  e.Force = force;
  e.Size = size;
  return e;
}

// The filter " SYSTEM " is trimmed and matched without regard to case, so it picks rows 0, 2 and
// 4. st.filtered maps each shown line to its entry index. 1048576 bytes shows as "1024 КБ" and
// 1048577 as "1.0 МБ", so megabytes start just above 1 MiB.
TEST(AdminFileList, FilterAndForceActOnTheRowsShown) {
  ConsoleState st;
  st.entries = {entry("system/a.dll", true, 1048576), entry("maps/world.unr", false, 10),
                entry("System/B.dat", false, 2048), entry("textures/x", true, 0),
                entry("SYSTEM/c.ini", false, 1048577)};
  FakeControls c;
  PopulateFiles(" SYSTEM ", st, c);
  ASSERT_EQ(st.filtered, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(c.items[kFileList][0], "  [1]   system/a.dll     —     1024 КБ");
  EXPECT_EQ(c.items[kFileList][2], "  [0]   SYSTEM/c.ini     —     1.0 МБ");

  // The third shown line is row 4, not the file's third row.
  ASSERT_TRUE(ToggleForce(2, "system", st, c));
  EXPECT_TRUE(st.entries[4].Force);
  EXPECT_FALSE(st.entries[2].Force);
  EXPECT_EQ(c.selected[kFileList], 2);
  EXPECT_EQ(c.items[kFileList][2], "  [1]   SYSTEM/c.ini     —     1.0 МБ");

  // No line selected, or one past the end: nothing changes.
  auto before = st.entries;
  // -1 is what Selection gives with nothing chosen, and 3 equals the number of shown lines. Both
  // are refused without touching the entries.
  EXPECT_FALSE(ToggleForce(-1, "system", st, c));
  EXPECT_FALSE(ToggleForce(3, "system", st, c));
  EXPECT_EQ(st.entries, before);

  // An empty filter shows all five rows.
  PopulateFiles("", st, c);
  EXPECT_EQ(c.items[kFileList].size(), 5u);
}

TEST(AdminFileList, AHundredThousandRowsFillAtOnce) {
  ConsoleState st;
  for (int i = 0; i < 100000; ++i)
    st.entries.push_back(entry("data/file" + std::to_string(i) + ".bin", i % 2 == 0, i));
  FakeControls c;
  PopulateFiles("file9999", st, c);
  // file9999 and file99990 .. file99999
  EXPECT_EQ(st.filtered.size(), 11u);
}

// Joining collapses doubled slashes, drops a trailing slash, goes up one level for ".." and keeps
// the base for ".". The parent of the root, of an empty path or of a bare name is "/".
TEST(AdminRemote, FolderPaths) {
  const struct {
    const char* base;
    const char* name;
    const char* joined;
  } joins[] = {{"/", "client", "/client"},
               {"/client/", "patch", "/client/patch"},
               {"/client", "..", "/"},
               {"/a/b", ".", "/a/b"},
               {"//a//b", "c", "/a/b/c"}};
  for (const auto& j : joins)
    EXPECT_EQ(JoinRemote(j.base, j.name), j.joined) << j.base << " + " << j.name;

  const struct {
    const char* path;
    const char* parent;
  } parents[] = {{"/client/patch", "/client"},
                 {"/client/patch/", "/client"},
                 {"/client", "/"},
                 {"/", "/"},
                 {"", "/"},
                 {"client", "/"}};
  for (const auto& p : parents)
    EXPECT_EQ(ParentRemote(p.path), p.parent) << p.path;

  ConsoleState st;
  st.remoteItems = {{"client", true}, {"Новая папка", true}};
  FakeControls c;
  PopulateRemote(st, c);
  // Each folder name is shown after two leading spaces.
  EXPECT_EQ(c.items[kRemoteFolders], (std::vector<std::string>{"  client", "  Новая папка"}));
}

// The output is a header, then the keys in groups of up to three joined by ", ", then the hint. No
// missing keys gives no lines. With four keys there is the header, "a, b, c", "d" and the hint,
// four lines in all.
TEST(AdminMissingKeys, GroupsOfThreeBetweenHeaderAndHint) {
  Settings s;
  EXPECT_TRUE(MissingKeyLines(s).empty());
  s.MissingKeys = {"retries"};
  auto one = MissingKeyLines(s);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].rfind("В admin.cfg отсутствуют параметры.", 0), 0u);
  EXPECT_EQ(one[1], "  retries");
  EXPECT_EQ(one[2], "Нажмите «Сохранить», чтобы записать полный admin.cfg.");
  s.MissingKeys = {"a", "b", "c", "d"};
  auto four = MissingKeyLines(s);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[1], "  a, b, c");
  EXPECT_EQ(four[2], "  d");
}

// Every page is tried with and without a selected target. Labels are left out. Every other control
// needs a unique id, a non-negative x, a positive width, and must fit within W by H. Exactly one
// tab must be drawn active.
TEST(AdminPages, EveryPageFitsItsWindowWithUniqueIds) {
  Settings s;
  s.Packer.Targets.push_back(DefaultTarget());
  for (int page : {kPagePack, kPageFiles, kPageTargets, kPageRemote, kPageLauncher}) {
    for (int target : {-1, 0}) {
      ConsoleState st;
      st.page = page;
      st.target = target;
      // This is smaller than pageOf's default size, so the layout is checked in the tighter area.
      const int W = 1124, H = 771;  // the default console client area
      auto specs = pageOf(s, st, W, H);
      std::set<int> ids;
      int activeTabs = 0;
      for (const auto& c : specs) {
        if (c.kind == "tab_active")
          ++activeTabs;
        if (c.cls == ControlClass::kLabel)
          continue;
        EXPECT_TRUE(ids.insert(c.id).second) << "page " << page << " id " << c.id;
        EXPECT_GE(c.x, 0);
        EXPECT_GT(c.w, 0) << c.id;
        EXPECT_LE(c.x + c.w, W) << "page " << page << " id " << c.id;
        EXPECT_LE(c.y + c.h, H) << "page " << page << " id " << c.id;
      }
      EXPECT_EQ(activeTabs, 1) << page;
    }
  }
}

TEST(AdminPages, TheTargetsPageShowsTheSelectedTargetOrTheHint) {
  Settings s;
  ConsoleState st;
  st.page = kPageTargets;
  FakeControls c;
  c.build(pageOf(s, st));
  // With no targets, the page builds no target fields.
  EXPECT_FALSE(c.Has(kTargetName));
  // Reading a page without target fields changes nothing.
  Settings before = s;
  // {} is an empty check-box state. Reading succeeds and leaves the values as they were.
  EXPECT_TRUE(ReadFields(s, st, {}, c));
  EXPECT_EQ(s.Packer.UploadThreads, before.Packer.UploadThreads);

  s.Packer.Targets.push_back(DefaultTarget());
  st.target = 0;
  c.build(pageOf(s, st));
  EXPECT_EQ(c.Text(kTargetName), "Новый сервер");
  EXPECT_EQ(c.Text(kTargetPort), "22");
  c.texts[kUploadThreads] = "17";
  c.texts[kTargetName] = "Главный";
  // 17 is outside 1..16, so reading fails. As with SaveFields, the valid name and the unchecked
  // Enabled box are still taken, and only the bad number keeps its old value.
  auto read = ReadFields(s, st, {{kTargetEnabled, false}}, c);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "введите число от 1 до 16");
  EXPECT_EQ(s.Packer.UploadThreads, before.Packer.UploadThreads);
  EXPECT_EQ(s.Packer.Targets[0].Name, "Главный");
  EXPECT_FALSE(s.Packer.Targets[0].Enabled);
}

// URL text is split on CRLF with blank lines dropped. Hosts are split on ';' and trimmed.
// Single-value fields are trimmed.
TEST(AdminPages, TheLauncherPageReadsItsListsAndLinks) {
  Settings s;
  ConsoleState st;
  st.page = kPageLauncher;
  FakeControls c;
  c.build(pageOf(s, st));
  c.texts[kSettingsURLs] = "https://a.example/sets.cfg\r\n\r\nhttps://b.example/sets.cfg";
  c.texts[kRegistration] = "  https://example.com/reg  ";
  c.texts[kHosts] = "a.example; b.example";
  c.texts[kIconPNG] = " icon.png ";
  ASSERT_TRUE(ReadFields(s, st, {}, c));
  EXPECT_EQ(s.Launcher.SettingsURLs,
            (std::vector<std::string>{"https://a.example/sets.cfg", "https://b.example/sets.cfg"}));
  EXPECT_EQ(s.Links.Registration, "https://example.com/reg");
  EXPECT_EQ(s.Hosts, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(s.Launcher.IconPNG, "icon.png");
}

}  // namespace
}  // namespace kestrune::ui::admin
