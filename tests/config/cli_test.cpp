// kestrune-cli config: the command line over the reader and merging writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/utf.h"
#include "core/settings/config_bindings.h"
#include "core/settings/config_template.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// Runs kestrune-cli.exe with "config" put before the given arguments, and returns its exit code
// and captured stdout and stderr; each call starts a new process.
test::ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), "config");
  return RunProgram("kestrune-cli.exe", args);
}

// template writes AdminTemplate byte for byte, and check accepts the result with a bare "ok". A
// second template onto an existing file exits 1 and leaves the file untouched.
TEST(ConfigCommand, TemplateThenCheck) {
  TempDir dir;
  std::string cfg = PathText(dir / "admin.cfg");
  auto made = cli({"template", cfg});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(ReadFile(dir / "admin.cfg"), AdminTemplate());

  auto checked = cli({"check", cfg});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok\n");

  // Never over an existing file.
  WriteFile(dir / "admin.cfg", "title=mine\n");
  auto again = cli({"template", cfg});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("уже существует"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(dir / "admin.cfg"), "title=mine\n");
}

// check prints ok followed by one "missing: key" line per absent key and exits 0. A bad value
// exits 1 with an empty stdout, and usage errors exit 2.
TEST(ConfigCommand, CheckReportsMissingKeysAndErrors) {
  TempDir dir;
  WriteFile(dir / "a.cfg", "# only a few\nhosts=a.example\nlauncher_version=3\n");
  auto partial = cli({"check", PathText(dir / "a.cfg")});
  EXPECT_EQ(partial.exit_code, 0) << partial.err;
  // rfind(prefix, 0) == 0 tests for a prefix: the output starts with ok, then language, title and
  // launcher_url reported missing in that order.
  EXPECT_EQ(partial.out.rfind("ok\nmissing: language\nmissing: title\nmissing: launcher_url\n", 0),
            0u)
      << partial.out;
  std::size_t lines = std::count(partial.out.begin(), partial.out.end(), '\n');
  // One ok line plus 130 missing lines, which pins at 130 the number of keys reported absent when
  // only hosts and launcher_version are set.
  EXPECT_EQ(lines, 1u + 130u);

  WriteFile(dir / "bad.cfg", "title=x\n\n\naccent.vis=7FA9E8;Segoe UI;5\n");
  auto bad = cli({"check", PathText(dir / "bad.cfg")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "строка 4 (accent.vis): размер шрифта: целое число от 6 до 96\n");

  const std::string pub =
      "manifest_url=https://a.example/l.csv\narchive_url=https://a.example/c/\nnew_key=1\n";
  WriteFile(dir / "sets.cfg", pub);
  auto okPublic = cli({"check", "--public", PathText(dir / "sets.cfg")});
  EXPECT_EQ(okPublic.exit_code, 0) << okPublic.err;
  EXPECT_EQ(okPublic.out, "ok\n");
  auto adminMode = cli({"check", PathText(dir / "sets.cfg")});
  EXPECT_EQ(adminMode.exit_code, 1);
  EXPECT_EQ(adminMode.err, "строка 3: недопустимый параметр new_key\n");

  // A missing file argument and an unknown subcommand both exit 2, which sets them apart from the
  // 1 given for a bad file.
  EXPECT_EQ(cli({"check"}).exit_code, 2);
  EXPECT_EQ(cli({"frobnicate"}).exit_code, 2);
}

// save changes only the value inside an existing line. It keeps the byte-order mark, CRLF ends,
// padding, comments and key case, then appends the keys the file lacks.
TEST(ConfigCommand, SaveKeepsAHandEditedLayout) {
  TempDir dir;
  const std::string edited =
      "\xEF\xBB\xBF# Administrator's notes\r\n"
      "\r\n"
      "   retries =   3   \r\n"
      "; spacing is mine\r\n"
      "TITLE=My Game\r\n";
  WriteFile(dir / "admin.cfg", edited);
  std::string cfg = PathText(dir / "admin.cfg");
  auto r = cli({"save", cfg, "retries=7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string got = ReadFile(dir / "admin.cfg");
  const std::string head =
      "\xEF\xBB\xBF# Administrator's notes\r\n"
      "\r\n"
      "   retries =   7   \r\n"
      "; spacing is mine\r\n"
      "TITLE=My Game\r\n"
      "# Хосты для %s через ;";
  // Compares only the head: the edited lines first, then the start of the first appended comment
  // block.
  EXPECT_EQ(got.substr(0, head.size()), head);
  for (const auto& line :
       {"\r\nhosts=\r\n", "\r\nlanguage=auto\r\n", "\r\ntimeout_seconds=90\r\n"}) {
    EXPECT_NE(got.find(line), std::string::npos) << line;
  }
  // With CRLF ends, "\n\n" can appear only after a bare LF end. Its absence shows that the
  // appended lines also end in CRLF.
  EXPECT_EQ(got.find("\n\n"), std::string::npos);
  auto check = cli({"check", cfg});
  EXPECT_EQ(check.out, "ok\n");

  // A second save of the same value changes nothing.
  auto same = cli({"save", cfg, "retries=7"});
  // A second identical save must leave the file byte-identical to the first result.
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(ReadFile(dir / "admin.cfg"), got);
}

// Values go through the key table. Repeating manifest_url adds a second entry, key names match
// without regard to case, and #00ff00 and Bold become 00FF00 and bold. Setting ftp.2.host also
// brings in ftp.1 lines with default values such as protocol sftp.
TEST(ConfigCommand, SaveAppliesValuesThroughTheKeyTable) {
  TempDir dir;
  std::string cfg = PathText(dir / "admin.cfg");
  ASSERT_EQ(cli({"template", cfg}).exit_code, 0);
  // save with no values must leave the template text exactly as it was.
  auto unchanged = cli({"save", cfg});
  ASSERT_EQ(unchanged.exit_code, 0) << unchanged.err;
  EXPECT_EQ(ReadFile(dir / "admin.cfg"), AdminTemplate());

  auto r = cli({"save", cfg, "manifest_url=https://a.example/l.csv",
                "manifest_url=https://b.example/l.csv", "Accent.Vis=#00ff00;Arial;18;Bold",
                "ftp.2.host=upload.example", "ignore_extension=.x;.y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string got = ReadFile(dir / "admin.cfg");
  for (const char* line :
       {"\nmanifest_url=https://a.example/l.csv\n", "\nmanifest_url=https://b.example/l.csv\n",
        "\naccent.vis=00FF00;Arial;18;bold\n", "\nftp.2.host=upload.example\n",
        "\nftp.1.protocol=sftp\n", "\nignore_extension=.x;.y\n"}) {
    EXPECT_NE(got.find(line), std::string::npos) << line;
  }
  // Everything before the first manifest_url line must still be the unchanged template text.
  EXPECT_EQ(got.substr(0, AdminTemplate().find("\nmanifest_url=")),
            AdminTemplate().substr(0, AdminTemplate().find("\nmanifest_url=")));
}

// Each bad set of values exits 1 with its exact message and leaves the template file as it was.
// Argument numbers count values from 1, after the file path.
TEST(ConfigCommand, FailedSaveLeavesTheFileByteForByte) {
  TempDir dir;
  std::string cfg = PathText(dir / "admin.cfg");
  ASSERT_EQ(cli({"template", cfg}).exit_code, 0);
  struct Case {
    std::vector<std::string> values;
    const char* error;
  };
  // Range errors name only the key; parse errors also carry the argument number; the %s address
  // form is refused while hosts is empty.
  const Case cases[] = {
      {{"retries=11"}, "retries: допустимо от 0 до 10\n"},
      {{"retries=x"}, "аргумент 1 (retries): неверное значение\n"},
      {{"title=a", "nonsense=1"}, "аргумент 2: недопустимый параметр nonsense\n"},
      {{"title=a", "title=b"}, "аргумент 2: параметр title повторяется\n"},
      {{"play_button_color=zz"},
       "аргумент 1 (play_button_color): цвет: 6 символов RRGGBB, знак # необязателен\n"},
      {{"hosts=a b"},
       "аргумент 1: hosts: ожидается домен или IP с необязательным портом, без схемы и пути; "
       "разделитель только ;\n"},
      {{"ftp.33.host=x"}, "аргумент 1: номер FTP должен быть 1–32\n"},
      {{"title"}, "аргумент 1: ожидается ключ=значение\n"},
      {{"manifest_url=https://%s/l.csv"}, "manifest_url: для шаблона с %s заполните hosts\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"save", cfg};
    args.insert(args.end(), c.values.begin(), c.values.end());
    auto r = cli(args);
    EXPECT_EQ(r.exit_code, 1) << c.values[0];
    EXPECT_EQ(r.err, c.error) << c.values[0];
    EXPECT_EQ(ReadFile(dir / "admin.cfg"), AdminTemplate()) << c.values[0];
  }
  // An existing file with a key this version does not know is never
  // rewritten.
  const std::string foreign = AdminTemplate() + "future_key=1\n";
  WriteFile(dir / "admin.cfg", foreign);
  auto r = cli({"save", cfg, "retries=4"});
  EXPECT_EQ(r.exit_code, 1);
  // The unknown key sits on the line after the template's last line, so its number is the
  // template's newline count plus one.
  const auto line = std::count(AdminTemplate().begin(), AdminTemplate().end(), '\n') + 1;
  EXPECT_EQ(r.err, "строка " + std::to_string(line) + ": недопустимый параметр future_key\n");
  EXPECT_EQ(ReadFile(dir / "admin.cfg"), foreign);
  // admin.cfg must be the only entry left in the folder, which shows the refused save left no
  // temporary file behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// export writes the file named by public_settings_path, resolved against the config folder. The
// result must pass check --public, hold every non-admin key and no admin-only key, and contain no
// comment.
TEST(ConfigCommand, ExportWritesAPublicFile) {
  TempDir dir;
  std::string cfg = PathText(dir / "admin.cfg");
  ASSERT_EQ(cli({"template", cfg}).exit_code, 0);
  ASSERT_EQ(cli({"save", cfg, "public_settings_path=out/players.cfg", "pack_threads=6",
                 "settings_url=https://s.example/sets.cfg"})
                .exit_code,
            0);
  auto r = cli({"export", cfg});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto out = dir / "out" / "players.cfg";
  ASSERT_TRUE(std::filesystem::exists(out));
  auto checked = cli({"check", "--public", PathText(out)});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok\n");
  std::string exported = ReadFile(out);
  // configBindings on a default record lists every key with its adminOnly flag, and the loop holds
  // the export to exactly that split.
  Settings s = Defaults();
  for (const auto& row : configBindings(s)) {
    if (row.adminOnly) {
      EXPECT_EQ(exported.find(row.key + "="), std::string::npos) << row.key;
    } else {
      EXPECT_NE(exported.find(row.key + "="), std::string::npos) << row.key;
    }
  }
  EXPECT_EQ(exported.find('#'), std::string::npos);

  // The admin.cfg name is compared without regard to case, so Admin.CFG is refused.
  ASSERT_EQ(cli({"save", cfg, "public_settings_path=Admin.CFG"}).exit_code, 0);
  auto refused = cli({"export", cfg});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "public_settings_path не должен указывать на admin.cfg\n");
}

}  // namespace
}  // namespace kestrune
