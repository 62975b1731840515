/*
 * Tests the in-process reader and writer of admin.cfg and its public export. They cover creating
 * admin.cfg from the template, and saving changed values into the existing text without disturbing
 * a hand-made layout. They also cover refusing to touch a file that fails to parse or a record
 * that fails validation, and the reader's size and line limits. The AdminFolder fixture creates
 * admin.cfg in a fresh temporary folder before each test and keeps the loaded Settings, which
 * tests edit and pass to Save or ExportPublicConfig. strayFiles then checks that a write left no
 * extra file beside the expected ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/utf.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string text(const std::filesystem::path& p) {
  return PathText(p);
}

// A folder with admin.cfg freshly created from the template.
class AdminFolder : public ::testing::Test {
 protected:
  // LoadOrCreateSettings writes the template when admin.cfg is absent, so every test starts from
  // the template text and the record loaded from it.
  void SetUp() override {
    auto s = LoadOrCreateSettings(text(cfg));
    ASSERT_TRUE(s) << s.error().message();
    settings = std::move(*s);
  }
  // Files in the folder other than the given ones (a failed write must not
  // leave a temporary behind).
  std::vector<std::string> strayFiles(std::initializer_list<std::string> expected) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = PathText(e.path().filename());
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        out.push_back(name);
    }
    return out;
  }

  TempDir dir;
  // Declared after dir, so dir is already constructed when its path is joined here.
  std::filesystem::path cfg = dir / "admin.cfg";
  Settings settings;
};

TEST_F(AdminFolder, CreatesTheTemplateAndLoadsIt) {
  EXPECT_EQ(ReadFile(cfg), AdminTemplate());
  // Pins the template at 19236 bytes, so any change to the template text fails here as well.
  EXPECT_EQ(ReadFile(cfg).size(), 19236u);
  EXPECT_TRUE(settings.MissingKeys.empty());
  EXPECT_EQ(settings.File, text(cfg));
  EXPECT_EQ(settings.Base, text(dir.path()));
  EXPECT_FALSE(settings.Remote);
  // The record equals the defaults except for the two example addresses
  // and the archive names: content names for a new admin.cfg, path names
  // for one made before the key existed.
  Settings s = settings;
  // Clears the two example address lists so the rest of the record can be compared with the
  // defaults.
  s.Update.ManifestURLs.clear();
  s.Update.ArchiveURLs.clear();
  EXPECT_EQ(s.Packer.ArchiveLayout, "content");
  EXPECT_EQ(Defaults().Packer.ArchiveLayout, "path");
  s.Packer.ArchiveLayout = Defaults().Packer.ArchiveLayout;
  // Likewise the chunk store: on for a new admin.cfg, off without the key.
  EXPECT_TRUE(s.Packer.ChunkStore);
  EXPECT_FALSE(Defaults().Packer.ChunkStore);
  s.Packer.ChunkStore = Defaults().Packer.ChunkStore;
  // MarshalConfig with false serialises the full record, so equal text means every remaining field
  // equals its default.
  EXPECT_EQ(MarshalConfig(s, false).value(), MarshalConfig(Defaults(), false).value());
  // A second start loads the same file without touching it.
  auto again = LoadOrCreateSettings(text(cfg));
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadFile(cfg), AdminTemplate());
}

// Saving the record just loaded must reproduce the file byte for byte and leave no temporary file.
TEST_F(AdminFolder, SavingUnchangedIsByteIdentical) {
  ASSERT_TRUE(Save(settings));
  EXPECT_EQ(ReadFile(cfg), AdminTemplate());
  EXPECT_EQ(strayFiles({"admin.cfg"}), std::vector<std::string>{});
}

// Changed values are replaced on their own lines. The new FTP target has no lines in the template,
// so each of its eleven keys is appended, each after its own note line.
TEST_F(AdminFolder, SaveChangesValuesInPlace) {
  settings.Update.Retries = 5;
  settings.Title = "Game";
  settings.Packer.Targets.resize(1);
  settings.Packer.Targets[0].Host = "ftp.example";
  ASSERT_TRUE(Save(settings));
  std::string want = AdminTemplate();
  // Replaces the first match of a whole line; the newlines on both sides stop a key from matching
  // inside a longer key.
  auto replace = [&](const std::string& a, const std::string& b) {
    auto at = want.find(a);
    ASSERT_NE(at, std::string::npos) << a;
    want.replace(at, a.size(), b);
  };
  replace("\nretries=3\n", "\nretries=5\n");
  replace("\ntitle=KESTRUNE\n", "\ntitle=Game\n");
  std::string note = "# Параметр публикации FTP/SFTP; хранится только у администратора.\n";
  for (const char* line :
       {"ftp.1.name=", "ftp.1.enabled=false", "ftp.1.protocol=sftp", "ftp.1.host=ftp.example",
        "ftp.1.port=22", "ftp.1.user=", "ftp.1.password_environment_variable=",
        "ftp.1.private_key_file=", "ftp.1.host_key_sha256=", "ftp.1.remote_archive_directory=",
        "ftp.1.remote_manifest_path="}) {
    want += note + line + "\n";
  }
  EXPECT_EQ(ReadFile(cfg), want);

  // Removing the target again drops its key lines; comments stay, as any
  // comment in the document does.
  auto loaded = LoadSettings(text(cfg));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Packer.Targets.size(), 1u);
  loaded->Packer.Targets.clear();
  ASSERT_TRUE(Save(*loaded));
  EXPECT_EQ(ReadFile(cfg).find("ftp.1."), std::string::npos);
}

// A hand-edited CRLF file keeps its byte-order mark, spacing, key case and comments. Only changed
// values are rewritten, accent_vis is written back as accent.vis, config_version is dropped, and
// the missing keys are appended.
TEST_F(AdminFolder, HandEditedFileKeepsItsLayout) {
  const std::string edited =
      "\xEF\xBB\xBF# my server\r\n"
      "\r\n"
      "  Title =  Old Name   \r\n"
      "; my note about threads\r\n"
      "download_threads\t=\t8\r\n"
      "retries = 3  \r\n"
      "manifest_url=https://a.example/l.csv\r\n"
      "archive_url=https://a.example/c/\r\n"
      "accent_vis=7FA9E8;Segoe UI;14\r\n"
      "config_version=1\r\n";
  WriteFile(cfg, edited);
  auto s = LoadSettings(text(cfg));
  ASSERT_TRUE(s) << s.error().message();
  // The file lacks many keys, so MissingKeys is non-empty until Save appends them.
  EXPECT_FALSE(s->MissingKeys.empty());
  s->Update.Retries = 5;
  s->Title = "New Name";
  ASSERT_TRUE(Save(*s));
  // Save also clears MissingKeys on the record it was given.
  EXPECT_TRUE(s->MissingKeys.empty());
  std::string got = ReadFile(cfg);
  const std::string head =
      "\xEF\xBB\xBF# my server\r\n"
      "\r\n"
      "  Title =  New Name   \r\n"
      "; my note about threads\r\n"
      "download_threads\t=\t8\r\n"
      "retries = 5  \r\n"
      "manifest_url=https://a.example/l.csv\r\n"
      "archive_url=https://a.example/c/\r\n"
      "accent.vis=7FA9E8;Segoe UI;14\r\n"
      "# Хосты для %s через ;";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_EQ(got.find("config_version"), std::string::npos);
  // Every line, appended ones included, ends with CR LF.
  for (const auto& r : configRecords(got))
    EXPECT_EQ(r.ending, "\r\n") << r.body;
  auto back = LoadSettings(text(cfg));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->MissingKeys.empty());
  EXPECT_EQ(back->Title, "New Name");
  EXPECT_EQ(back->Update.Retries, 5);
  EXPECT_EQ(back->SelfUpdate.Version, "1");
}

// A file that fails to parse is neither replaced by the template nor rewritten by Save. Save
// prefixes the parse error with its own text and leaves no temporary file.
TEST_F(AdminFolder, AnUnreadableFileIsNeverOverwritten) {
  const std::string bad = "# mine\ntitle=x\n\nx=1\n";
  WriteFile(cfg, bad);
  auto r = LoadOrCreateSettings(text(cfg));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "строка 4: недопустимый параметр x");
  EXPECT_EQ(ReadFile(cfg), bad);

  settings.Title = "changed";
  auto saved = Save(settings);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "существующий конфиг не изменён: строка 4: недопустимый параметр x");
  EXPECT_EQ(ReadFile(cfg), bad);
  EXPECT_EQ(strayFiles({"admin.cfg"}), std::vector<std::string>{});
}

// Validation runs before anything is written: each invalid field gives its own message, and the
// file stays byte-identical.
TEST_F(AdminFolder, AnInvalidRecordIsNotSaved) {
  const std::string before = ReadFile(cfg);
  struct Case {
    const char* name;
    void (*change)(Settings&);
    const char* error;
  };
  const Case cases[] = {
      {"threads", [](Settings& s) { s.Update.Threads = 40; },
       "download_threads: допустимо от 1 до 32"},
      {"line end in a text", [](Settings& s) { s.Client.Arguments = "-a\n-b"; },
       "client_arguments: значение должно занимать одну строку"},
      {"separator in a list", [](Settings& s) { s.Packer.IgnorePaths = {"a;b"}; },
       "ignore_path: элемент не должен содержать разделители списка"},
  };
  for (const auto& c : cases) {
    Settings s = settings;
    c.change(s);
    auto r = Save(s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(ReadFile(cfg), before) << c.name;
  }
}

TEST_F(AdminFolder, AnOversizedFileGetsTheReadersMessage) {
  // One key line plus kMaxConfigBytes comment bytes goes just over the limit. The file is refused
  // with the size message and left at its full size.
  std::string big = "title=x\n" + std::string(kMaxConfigBytes, '#');
  WriteFile(cfg, big);
  auto r = LoadOrCreateSettings(text(cfg));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "конфиг должен быть UTF-8 и не больше 1 МБ");
  EXPECT_EQ(ReadFile(cfg).size(), big.size());
}

// The export must equal MarshalConfig(settings, true) and contain key lines only, and the public
// parser must read the same manifest addresses back from it.
TEST_F(AdminFolder, ExportWritesOnlyPublicKeys) {
  ASSERT_TRUE(ExportPublicConfig(settings));
  std::string exported = ReadFile(dir / "sets.cfg");
  auto expected = MarshalConfig(settings, true);
  ASSERT_TRUE(expected);
  EXPECT_EQ(exported, *expected);
  for (const auto& r : configRecords(exported)) {
    EXPECT_FALSE(configRecordKey(r.body).empty()) << "not a key line: " << r.body;
  }
  auto pub = parseConfig(text(dir / "sets.cfg"), exported, true);
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(pub->Update.ManifestURLs, settings.Update.ManifestURLs);

  // A second export keeps a line added to sets.cfg by hand and changes the
  // value in place.
  WriteFile(dir / "sets.cfg", "# for players\nfuture_key=1\n" + exported);
  // A later export merges into the existing sets.cfg: the comment and the key line added by hand
  // stay first, and title changes in place.
  settings.Title = "Renamed";
  ASSERT_TRUE(ExportPublicConfig(settings));
  std::string second = ReadFile(dir / "sets.cfg");
  EXPECT_EQ(second.rfind("# for players\nfuture_key=1\nhosts=\n", 0), 0u);
  EXPECT_NE(second.find("\ntitle=Renamed\n"), std::string::npos);
}

// Each refusal leaves sets.cfg uncreated and admin.cfg unchanged. The cases are a public path
// naming admin.cfg in any case or through .., an empty manifest list, and a client directory
// outside the launcher folder.
TEST_F(AdminFolder, ExportRefusals) {
  const std::string adminBefore = ReadFile(cfg);
  {
    Settings s = settings;
    s.Launcher.PublicSettingsPath = "ADMIN.CFG";
    auto r = ExportPublicConfig(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "public_settings_path не должен указывать на admin.cfg");
  }
  {
    Settings s = settings;
    // sub\..\Admin.cfg leads back to admin.cfg, so the path is normalised before the comparison.
    s.Launcher.PublicSettingsPath = "sub\\..\\Admin.cfg";
    EXPECT_FALSE(ExportPublicConfig(s));
  }
  {
    Settings s = settings;
    s.Update.ManifestURLs.clear();
    auto r = ExportPublicConfig(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "в sets.cfg нужен manifest_url");
  }
  {
    Settings s = settings;
    s.Client.Directory = "../elsewhere";
    auto r = ExportPublicConfig(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "client_directory: ожидается путь внутри папки лаунчера");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "sets.cfg"));
  EXPECT_EQ(ReadFile(cfg), adminBefore);

  // An existing sets.cfg that players could not read is left alone.
  const std::string foreign =
      "manifest_url=https://a/l\narchive_url=https://a/c/\npack_threads=2\n";
  // An existing sets.cfg with a key the public parser refuses is left alone rather than merged
  // into.
  WriteFile(dir / "sets.cfg", foreign);
  auto r = ExportPublicConfig(settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "существующий конфиг не изменён: строка 3: недопустимый параметр pack_threads");
  EXPECT_EQ(ReadFile(dir / "sets.cfg"), foreign);
}

// A file exactly kMaxConfigBytes long passes the size check. Written as one huge comment line it
// breaks the per-line limit; written as 1001-byte comment lines padded to the exact size it loads.
TEST(LoadSettings, ReadsAFileOfExactlyTheSizeLimit) {
  TempDir dir;
  std::string data = "title=x\n#";
  // "title=x\n#" is 9 bytes, so 9 bytes plus the run of c plus the final newline make exactly
  // kMaxConfigBytes.
  data.append(kMaxConfigBytes - data.size() - 1, 'c');
  data += '\n';
  ASSERT_EQ(data.size(), kMaxConfigBytes);
  // A folder name outside ASCII, as administrators' folders often have.
  auto path = dir / "Настройки" / "admin.cfg";
  WriteFile(path, data);
  auto s = LoadSettings(text(path));
  // The long comment is a line over the line limit.
  ASSERT_FALSE(s);
  // Only the prefix of the read error is checked.
  EXPECT_EQ(s.error().message().rfind("ошибка чтения конфига: ", 0), 0u) << s.error().message();

  data = "title=x\n";
  std::string comment(1000, '#');
  comment += '\n';
  // Adds whole 1001-byte comment lines while they still fit, then one shorter line fills the file
  // to the exact limit.
  while (data.size() + comment.size() <= kMaxConfigBytes)
    data += comment;
  data += std::string(kMaxConfigBytes - data.size() - 1, '#') + "\n";
  ASSERT_EQ(data.size(), kMaxConfigBytes);
  WriteFile(path, data);
  s = LoadSettings(text(path));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Title, "x");
  // Base is the file's folder, here the one with a non-ASCII name.
  EXPECT_EQ(s->Base, text(dir / "Настройки"));
}

TEST(LoadSettings, MissingFileIsRecognisable) {
  TempDir dir;
  // A missing file gives kNotFound, and unlike LoadOrCreateSettings, LoadSettings creates nothing.
  auto r = LoadSettings(text(dir / "absent.cfg"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kNotFound)) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.cfg"));
}

TEST(LoadOrCreateSettings, ReportsAFolderItCannotWriteTo) {
  TempDir dir;
  // A regular file stands where the folder should be, so creation fails. The message starts with
  // the path and a hint about write access, followed by the underlying error.
  WriteFile(dir / "file", "x");
  std::string path = text(dir / "file" / "admin.cfg");
  auto r = LoadOrCreateSettings(path);
  ASSERT_FALSE(r);
  std::string want =
      "не удалось создать настройки " + path + "; проверьте доступ на запись в папку: ";
  EXPECT_EQ(r.error().message().rfind(want, 0), 0u) << r.error().message();
}

// Save with a File in a folder that does not exist yet writes the template text there with the
// record's values in it. archive_layout and chunk_store get the record's path and false instead of
// the template's values.
TEST(SaveConfigDocument, MissingAdminFileStartsFromTheTemplate) {
  TempDir dir;
  Settings s = Defaults();
  s.Update.ManifestURLs = {"https://m.example/l.csv"};
  s.Update.ArchiveURLs = {"https://m.example/c/"};
  s.File = text(dir / "new" / "admin.cfg");
  ASSERT_TRUE(Save(s));
  std::string got = ReadFile(dir / "new" / "admin.cfg");
  std::string want = AdminTemplate();
  // The record's own values replace the template's, the archive names
  // too (the record's default keeps path names).
  for (auto [key, value] :
       {std::pair{"manifest_url=", "https://m.example/l.csv"},
        std::pair{"archive_url=", "https://m.example/c/"}, std::pair{"archive_layout=", "path"},
        std::pair{"chunk_store=", "false"}}) {
    // at is the start of the key's line and end is that line's newline, so the whole key=value
    // line is replaced.
    std::size_t at = want.find(std::string("\n") + key) + 1;
    std::size_t end = want.find('\n', at);
    want.replace(at, end - at, std::string(key) + value);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kestrune
