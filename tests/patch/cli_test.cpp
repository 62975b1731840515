// kestrune-cli pack, publish, test-target, list-remote and passwords end to
// end: a client packed, published to the loopback FTP server that nginx
// serves, and an empty player folder brought up to date from there.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "tests/patch/patch_env.h"
#include "tests/support/png_writer.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Proto;
using test::Tree;

// Each test gets a fresh temporary folder with its own admin.cfg that points ftp.1 at the loopback
// FTP server. The CLI runs as a child process, and the password comes only from the variable or
// the password store.
class PatchCommands : public ::testing::Test {
 protected:
  // A zero port means the server was never started, so the test stops here rather than failing
  // later on a connection error.
  void SetUp() override {
    ASSERT_NE(test::ServerPort("ftp"), 0) << "the publish test servers are not running";
    ASSERT_NE(test::ServerPort("nginx"), 0) << "nginx is not running";
    // Clears any fault a previous test injected into the FTP server, so uploads behave normally.
    test::SetFTPFault("");
    target_ = test::MakeTarget(Proto::kFTP);
    admin_ = dir_ / "admin.cfg";
    // The template must exist before config save, which edits keys in an existing file.
    auto made = cli({"config", "template", PathText(admin_)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The password comes from the store or the environment, never admin.cfg.
    auto saved = cli(
        {"config", "save", PathText(admin_), "pack_client_directory=client",
         "pack_output_directory=out/client", "pack_manifest_path=out/link.csv", "pack_threads=2",
         "compression_level=1", "upload_threads=4", "ftp.1.name=loopback", "ftp.1.enabled=true",
         "ftp.1.protocol=ftp", "ftp.1.host=127.0.0.1", Format("ftp.1.port=%d", target_.target.Port),
         "ftp.1.user=kestrune", "ftp.1.password_environment_variable=KESTRUNE_TEST_FTP_PASSWORD",
         "ftp.1.remote_archive_directory=" + target_.target.RemoteDirectory + "/client",
         "ftp.1.remote_manifest_path=" + target_.target.RemoteDirectory + "/link.csv",
         "timeout_seconds=15"});
    // The relative paths saved above are expected under dir_, next to admin.cfg: the tests write
    // the client to dir_/client and read dir_/out/link.csv.
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    // AppData is pointed at a folder inside dir_, so anything the CLI stores for the user lands
    // there and can be scanned for the password later.
    appData_ = dir_ / "appdata";
    std::filesystem::create_directories(appData_);
    wchar_t buf[4096];
    // GetEnvironmentVariableW returns 0 when the variable is unset. It returns the needed size,
    // which is 4096 or more, when the buffer is too small. In both cases savedAppData_ stays empty
    // and TearDown removes AppData instead of restoring it.
    DWORD n = GetEnvironmentVariableW(L"AppData", buf, 4096);
    if (n > 0 && n < 4096)
      savedAppData_ = std::wstring(buf, n);
    SetEnvironmentVariableW(L"AppData", appData_.c_str());
  }
  // Tests set the password variable on this process itself, so it is removed here and a later test
  // starts without it.
  void TearDown() override {
    SetEnvironmentVariableW(L"KESTRUNE_TEST_FTP_PASSWORD", nullptr);
    SetEnvironmentVariableW(L"AppData", savedAppData_ ? savedAppData_->c_str() : nullptr);
    test::SetFTPFault("");
  }
  // input, when given, is fed to the child as its standard input, the way passwords set reads a
  // password from a pipe.
  test::ProcessResult cli(const std::vector<std::string>& args,
                          std::optional<std::string_view> input = std::nullopt) {
    return test::RunProgramWithInput("kestrune-cli.exe", args, input);
  }
  // The loopback FTP server's own password, read from the test state folder rather than written
  // into the test.
  std::string password() { return test::ReadFile(test::StateDir() / "ftp.password"); }

  test::TempDir dir_;
  test::TestTarget target_;
  std::filesystem::path admin_;
  std::filesystem::path appData_;
  std::optional<std::wstring> savedAppData_;
};

// Cyrillic folder and file names check non-ASCII paths from packing through to the installed copy.
// The odd size 123457 avoids any round block size.
TEST_F(PatchCommands, PackPublishAndUpdateAnEmptyFolder) {
  const Tree client = {{"system/L2.exe", std::string(400000, 'e')},
                       {"system/Option.ini", "[Option]\r\nLanguage=ru\r\n"},
                       {"textures/Кириллица/описание.txt", "Текстуры"},
                       {"maps/world.unr", std::string(123457, 'w')}};
  test::WriteTree(dir_ / "client", client);
  auto packed = cli({"pack", PathText(admin_), "--no-upload"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string list = test::ReadFile(dir_ / "out" / "link.csv");
  // Packing an unchanged client again must report 0 updated files and write a byte-identical
  // link.csv.
  auto again = cli({"pack", PathText(admin_), "--no-upload"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Обновлено файлов: 0."), std::string::npos) << again.out;
  EXPECT_EQ(test::ReadFile(dir_ / "out" / "link.csv"), list);

  // Widen turns the UTF-8 password into the wide string SetEnvironmentVariableW takes.
  SetEnvironmentVariableW(L"KESTRUNE_TEST_FTP_PASSWORD", Widen(password()).c_str());
  // test-target logs in before publish, so a bad login fails here with its own message.
  auto tested = cli({"test-target", PathText(admin_), "1"});
  ASSERT_EQ(tested.exit_code, 0) << tested.err;
  auto published = cli({"publish", PathText(admin_)});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_NE(published.out.find("link.csv опубликован последним: loopback"), std::string::npos)
      << published.out;
  auto listed = cli({"list-remote", PathText(admin_), "1", target_.target.RemoteDirectory});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Only the listing is on stdout, for scripts to read; the log is on stderr.
  EXPECT_EQ(listed.out, "client/\n");

  // The player's side: sets.cfg naming nginx, which serves the FTP root.
  const std::string base = Format("http://127.0.0.1:%d/ftp-root/%s", test::ServerPort("nginx"),
                                  target_.target.RemoteDirectory);
  // The player side reaches the published files over HTTP through nginx, not FTP.
  // client_directory=game resolves next to sets.cfg, in player/game.
  test::WriteFile(dir_ / "player" / "sets.cfg",
                  Format("hosts=127.0.0.1\nmanifest_url=%s/link.csv\narchive_url=%s/client\n"
                         "client_directory=game\n",
                         base, base));
  auto updated = cli({"update", "--settings", PathText(dir_ / "player" / "sets.cfg"), "--cache",
                      PathText(dir_ / "player" / "cache")});
  ASSERT_EQ(updated.exit_code, 0) << updated.err << updated.out;
  Tree installed = test::ReadTree(dir_ / "player" / "game");
  // The updater leaves its lock file in the game folder; it is not part of the client.
  installed.erase(".launcher-update.lock");
  EXPECT_EQ(installed, client);
}

// With no variable set, publish fails until passwords set stores the password. After that, the
// stored password alone is enough to log in.
TEST_F(PatchCommands, AStoredPasswordPublishesWithoutTheVariableAndIsNeverShown) {
  test::WriteTree(dir_ / "client", {{"a.txt", "alpha"}});
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  auto without = cli({"publish", PathText(admin_)});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.err.find("не задана переменная окружения KESTRUNE_TEST_FTP_PASSWORD"),
            std::string::npos)
      << without.err;

  // The password is piped with a CRLF line end. The later successful login shows the line end is
  // not stored as part of the password.
  auto set = cli({"passwords", "set", PathText(admin_), "1"}, password() + "\r\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  auto status = cli({"passwords", "status", PathText(admin_)});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("ftp.1 loopback (ftp://kestrune@127.0.0.1): пароль сохранён"),
            std::string::npos)
      << status.out;
  // The secret must appear neither in the status output nor in any file under the redirected
  // AppData.
  EXPECT_EQ(status.out.find(password()), std::string::npos);
  for (const auto& it : std::filesystem::recursive_directory_iterator(appData_)) {
    if (it.is_regular_file()) {
      EXPECT_EQ(test::ReadFile(it.path()).find(password()), std::string::npos)
          << PathText(it.path());
    }
  }
  // The published link.csv must match the local one byte for byte.
  auto published = cli({"publish", PathText(admin_), "--target", "1"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_EQ(test::ReadFile(target_.remote / "link.csv"), test::ReadFile(dir_ / "out" / "link.csv"));

  // The stored password follows the target through config save: to another
  // port and user, and back to the server's, where it still logs in.
  ASSERT_EQ(cli({"config", "save", PathText(admin_), "ftp.1.port=2", "ftp.1.user=other"}).exit_code,
            0);
  // After port 2 and user "other", status still reports a saved password, now shown under the new
  // user.
  status = cli({"passwords", "status", PathText(admin_)});
  EXPECT_NE(status.out.find("ftp.1 loopback (ftp://other@127.0.0.1): пароль сохранён"),
            std::string::npos)
      << status.out;
  // Restoring the real port and user must make the same stored password log in again.
  ASSERT_EQ(cli({"config", "save", PathText(admin_), Format("ftp.1.port=%d", target_.target.Port),
                 "ftp.1.user=kestrune"})
                .exit_code,
            0);
  auto tested = cli({"test-target", PathText(admin_), "1"});
  EXPECT_EQ(tested.exit_code, 0) << tested.err;
}

// A target without any password is refused before connecting, with every
// way to give one: the command, the console's field and the variable.
TEST_F(PatchCommands, AMissingPasswordNamesEveryWayToGiveOne) {
  // An empty variable name leaves the target with no source of a password at all.
  ASSERT_EQ(
      cli({"config", "save", PathText(admin_), "ftp.1.password_environment_variable="}).exit_code,
      0);
  auto r = cli({"test-target", PathText(admin_), "1"});
  EXPECT_EQ(r.exit_code, 1);
  // The expected message names admin.cfg's own path in the passwords set command it suggests.
  EXPECT_NE(r.err.find(Format("нет пароля для ftp.1: сохраните его командой kestrune-cli passwords "
                              "set \"%s\" 1 или в поле «Пароль» консоли, либо задайте "
                              "ftp.1.password_environment_variable",
                              PathText(admin_))),
            std::string::npos)
      << r.err;
}

// Messages an administrator can act on: each names what is wrong in the
// program's own words (never the system's English text) and what to do.
TEST_F(PatchCommands, MessagesAnAdministratorCanActOn) {
  test::WriteTree(dir_ / "client", {{"a.txt", "alpha"}});
  // photo.png holds JPEG bytes, so the check must read the content, not the file extension.
  test::WriteFile(dir_ / "photo.png", test::SolidJPEG(256, 256, 1, 2, 3));
  test::WriteFile(dir_ / "notes.png", "not a picture at all");
  test::WriteFile(dir_ / "tiny.png", test::SolidPNG(16, 16, 1, 2, 3));
  test::WriteFile(dir_ / "big.png", test::SolidPNG(256, 256, 1, 2, 3));
  // A plain file named blocker makes blocker/out impossible to create as a folder.
  test::WriteFile(dir_ / "blocker", "a file where the output folder should be");
  SetEnvironmentVariableW(L"KESTRUNE_TEST_FTP_PASSWORD", Widen(password()).c_str());
  // Packing and publishing first means the later "nothing new" publish finds its one archive
  // already on the server.
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  ASSERT_EQ(cli({"publish", PathText(admin_)}).exit_code, 0);
  const std::string blocked = PathText(dir_ / "blocker" / "out");
  // An empty err or out matches any output, because find("") returns 0. notErr is checked only
  // when it is not empty.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::string err;     // a part of stderr
    std::string out;     // a part of stdout
    // For the pack case this is "The ", which catches system text in English leaking into the
    // message.
    std::string notErr;  // what stderr must not say
  } cases[] = {
      {"a JPEG as the icon",
       {"icon", "make", PathText(dir_ / "photo.png"), PathText(dir_ / "a.ico")},
       1,
       "иконка: файл не является картинкой PNG; сохраните её в формате PNG",
       "",
       "размер"},
      {"a text file as the icon",
       {"icon", "make", PathText(dir_ / "notes.png"), PathText(dir_ / "b.ico")},
       1,
       "иконка: файл не является картинкой PNG",
       "",
       "размер"},
      {"a tiny icon",
       {"icon", "make", PathText(dir_ / "tiny.png"), PathText(dir_ / "c.ico")},
       0,
       "предупреждение: иконка 16×16 пикселей слишком мала: на рабочем столе и в проводнике она "
       "будет размытой",
       "",
       ""},
      {"a sharp icon",
       {"icon", "make", PathText(dir_ / "big.png"), PathText(dir_ / "d.ico")},
       0,
       "",
       "",
       "предупреждение"},
      {"an output folder that cannot be written",
       {"pack", PathText(admin_), "--no-upload"},
       1,
       "папку для архивов не удалось создать или в неё нельзя записать: " + blocked,
       "",
       "The "},
      {"a publish with nothing new",
       {"publish", PathText(admin_)},
       0,
       "",
       "Новых архивов нет: все уже на серверах (пропущено: 1), заменён только link.csv. Если "
       "клиент менялся, сначала создайте патч.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only for pack, the output folder is moved under blocker and then restored. The cases after
    // it then publish from the real out/client.
    if (c.args[0] == "pack") {
      ASSERT_EQ(
          cli({"config", "save", PathText(admin_), "pack_output_directory=" + blocked}).exit_code,
          0);
    }
    auto r = cli(c.args);
    if (c.args[0] == "pack") {
      ASSERT_EQ(
          cli({"config", "save", PathText(admin_), "pack_output_directory=out/client"}).exit_code,
          0);
    }
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (!c.notErr.empty())
      EXPECT_EQ(r.err.find(c.notErr), std::string::npos) << r.err;
  }
  // A refused icon leaves no file behind, while the tiny icon, only warned about, is still
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.ico"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "c.ico"));
}

// A password from a pipe is stored exactly as given or refused with the
// reason: never changed (bytes that are not UTF-8) or cut (too long).
TEST_F(PatchCommands, APasswordIsStoredExactlyOrRefused) {
  // Each input ends in a line feed, like a line typed into a pipe.
  struct Case {
    std::string input;
    const char* error;
  } cases[] = {
      {std::string("caf\xe9\n"), "пароль не является текстом UTF-8; ничего не сохранено"},
      {std::string(5000, 'p') + "\n", "пароль длиннее 4096 байт; ничего не сохранено"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // After each refusal, status must still say the password comes from the variable, which shows
    // nothing was stored.
    auto r = cli({"passwords", "set", PathText(admin_), "1"}, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    auto status = cli({"passwords", "status", PathText(admin_)});
    EXPECT_NE(status.out.find("пароль из переменной"), std::string::npos) << status.out;
  }
  // Exactly 4096 bytes before the line feed is accepted: the limit includes 4096 and starts
  // refusing at 4097.
  auto exact = cli({"passwords", "set", PathText(admin_), "1"}, std::string(4096, 'p') + "\n");
  EXPECT_EQ(exact.exit_code, 0) << exact.err;
}

// A switched-off target is published to only when asked for by number and
// with --include-disabled.
TEST_F(PatchCommands, ASwitchedOffTargetIsPublishedOnlyWhenAskedFor) {
  // The target is switched off after packing, so the refusal comes from the enabled flag alone.
  test::WriteTree(dir_ / "client", {{"a.txt", "alpha"}});
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  ASSERT_EQ(cli({"config", "save", PathText(admin_), "ftp.1.enabled=false"}).exit_code, 0);
  SetEnvironmentVariableW(L"KESTRUNE_TEST_FTP_PASSWORD", Widen(password()).c_str());
  auto refused = cli({"publish", PathText(admin_), "--target", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("цель публикации ftp.1 выключена"), std::string::npos) << refused.err;
  // The refused publish must not have sent even the list.
  EXPECT_FALSE(std::filesystem::exists(target_.remote / "link.csv"));
  auto asked = cli({"publish", PathText(admin_), "--target", "1", "--include-disabled"});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_EQ(test::ReadFile(target_.remote / "link.csv"), test::ReadFile(dir_ / "out" / "link.csv"));
  // The summary counts what went and what was there already.
  auto again = cli({"publish", PathText(admin_), "--target", "1", "--include-disabled"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Re-running with nothing changed uploads 0 archives of 0 KB and counts the single archive as
  // already on the server.
  EXPECT_NE(again.out.find("loopback: загружено архивов: 0 (0 КБ), пропущено (уже на сервере): 1"),
            std::string::npos)
      << again.out;
}

// Every command that takes a target number names the one admin.cfg lacks.
TEST_F(PatchCommands, AnUnknownTargetNumberIsNamed) {
  // Covers a number beyond the configured targets (7, 2), text that is not a number (x) and 0.
  // Each must produce the same "no target" message.
  struct Case {
    std::vector<std::string> args;
    const char* number;
  };
  const Case cases[] = {
      {{"passwords", "set", PathText(admin_), "7"}, "7"},
      {{"test-target", PathText(admin_), "x"}, "x"},
      {{"list-remote", PathText(admin_), "0", "/"}, "0"},
      {{"publish", PathText(admin_), "--target", "2"}, "2"},
  };
  test::WriteTree(dir_ / "client", {{"a.txt", "alpha"}});
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  for (const auto& c : cases) {
    // Every command gets "secret\n" as input, so passwords set has a password to read and can fail
    // only on the number.
    auto r = cli(c.args, "secret\n");
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_NE(r.err.find(std::string("нет цели публикации ftp.") + c.number + " в admin.cfg"),
              std::string::npos)
        << c.args[0] << ": " << r.err;
  }
}

TEST_F(PatchCommands, AKillDuringPublishingLeavesNoListAndNoPartialFile) {
  // Eight distinct 50000-byte files give the publish several uploads to be cut off in the middle
  // of.
  Tree client;
  for (int i = 0; i < 8; ++i)
    client[Format("f%d.bin", i)] = std::string(50000, static_cast<char>('a' + i));
  test::WriteTree(dir_ / "client", client);
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  SetEnvironmentVariableW(L"KESTRUNE_TEST_FTP_PASSWORD", Widen(password()).c_str());
  // stor=stall makes the server hang during uploads, so the kill lands while a transfer is open.
  test::SetFTPFault("stor=stall");
  {
    // The scope ends the Background object before the fault is cleared and the remote folder is
    // read.
    test::Background publishing("kestrune-cli.exe", {"publish", PathText(admin_)});
    // The program's "publishing to loopback" line confirms the uploads have begun. The sleep then
    // lets at least one transfer start before the kill.
    ASSERT_TRUE(publishing.WaitForOutput("Публикация: loopback"));
    Sleep(1500);
    publishing.Kill();
  }
  // The fault is cleared first so the FTP server is back to normal for later tests.
  test::SetFTPFault("");
  Tree remote = test::ReadTree(target_.remote);
  // The list is sent last, so a publish killed mid-upload must never leave link.csv on the target.
  EXPECT_EQ(remote.count("link.csv"), 0u);
  for (const auto& [path, content] : remote) {
    // Only temporaries may remain after a kill; nothing under a final name.
    EXPECT_NE(path.find(".upload-"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace kestrune
