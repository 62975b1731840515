// The packer: archives our own installer accepts, reuse of unchanged
// archives, what the walk leaves out, and a commit that rolls back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/packer.h"
#include "core/patch/publisher.h"
#include "core/patch/zip_writer.h"
#include "core/platform/digest.h"
#include "core/platform/lock.h"
#include "core/update/install.h"
#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Tree;

// Bytes that deflate poorly and well, so both Deflate paths are exercised.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

class Packer : public ::testing::Test {
 protected:
  void SetUp() override { settings_ = test::PackSettings(dir_.path(), client_); }

  Result<std::vector<Entry>> pack() {
    reporter_.Reset(ProgressStage::kPacking);
    return Pack(CancelToken(), settings_, reporter_);
  }
  std::vector<std::string> logs() { return reporter_.SnapshotWithDetails(true).logs; }
  bool logged(std::string_view text) {
    for (const auto& l : logs()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Installs every entry from its archive into `target` with the update
  // engine's own installer.
  void installAll(const std::vector<Entry>& entries, const std::filesystem::path& target) {
    for (const auto& e : entries) {
      auto s = installArchive(CancelToken(), out_ / PathFromText(e.Archive), target, e);
      ASSERT_TRUE(s) << e.Path << ": " << s.error().message();
    }
  }

  test::TempDir dir_;
  std::filesystem::path client_ = dir_ / "client";
  std::filesystem::path out_ = dir_ / "out";
  Settings settings_;
  Reporter reporter_;
};

TEST_F(Packer, ArchivesRoundTripThroughTheInstallerAtEveryKindOfLevel) {
  const Tree files = {{"system/L2.exe", noise(300000, 1)},
                      {"system/Option.ini", "[opt]\nvalue=1\n"},
                      {"maps/Земля.txt", std::string(200000, 'x')},
                      {"empty.dat", ""},
                      {"nested/a/b/c.bin", noise(70000, 2) + std::string(90000, 'y')}};
  test::WriteTree(client_, files);
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    settings_.Packer.Compression = level;
    auto entries = pack();
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), files.size());
    for (const auto& e : *entries) {
      EXPECT_EQ(e.Archive, e.Path + ".zip");
      EXPECT_EQ(e.CompressionLevel, level);
      EXPECT_EQ(e.Size, static_cast<std::int64_t>(files.at(e.Path).size()));
      EXPECT_EQ(e.Hash, XXH64Hex(files.at(e.Path)));
      EXPECT_EQ(e.SHA256, SHA256Hex(files.at(e.Path)));
      EXPECT_EQ(e.ArchiveHash, SHA256Hex(test::ReadFile(out_ / PathFromText(e.Archive))));
      EXPECT_EQ(e.ArchiveSize,
                static_cast<std::int64_t>(test::ReadFile(out_ / PathFromText(e.Archive)).size()));
    }
    // keep_existing_files selects system/Option.ini by default.
    for (const auto& e : *entries)
      EXPECT_EQ(e.Force, e.Path != "system/Option.ini") << e.Path;
    auto target = dir_ / ("installed-" + std::to_string(level));
    installAll(*entries, target);
    EXPECT_EQ(test::ReadTree(target), files);
  }
}

TEST_F(Packer, Zip64ArchivesAreAcceptedByTheInstaller) {
  test::WriteFile(client_ / "big.pak", noise(100000, 3));
  std::filesystem::create_directories(dir_ / "stage");
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    std::filesystem::remove_all(dir_ / "stage");
    std::filesystem::create_directories(dir_ / "stage");
    Entry e;
    e.Path = "big.pak";
    e.Size = 100000;
    e.Force = true;
    auto s =
        packOne(CancelToken(), client_ / "big.pak", dir_ / "stage", level, e, /*forceZip64=*/true);
    ASSERT_TRUE(s) << s.error().message();
    auto target = dir_ / "zip64-target";
    auto installed = installArchive(CancelToken(), dir_ / "stage" / "big.pak.zip", target, e);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(test::ReadFile(target / "big.pak"), test::ReadFile(client_ / "big.pak"));
  }
}

TEST_F(Packer, IncompressibleStretchesAreStoredAndCompressibleOnesDeflated) {
  constexpr std::size_t kPart = 1 << 20;
  const std::string mixed = noise(kPart, 7) + std::string(kPart, 'z') + noise(kPart, 8);
  const std::string text = std::string(kPart, 'a') + std::string(kPart, 'b');
  test::WriteTree(client_, {{"mixed.bin", mixed}, {"text.txt", text}});
  std::filesystem::create_directories(dir_ / "stage");
  // One after the other on one thread: the second archive takes the pooled
  // compressor the first one left after a stored stretch.
  for (const char* name : {"mixed.bin", "text.txt"}) {
    SCOPED_TRACE(name);
    const std::string content = test::ReadFile(client_ / name);
    Entry e;
    e.Path = name;
    e.Size = static_cast<std::int64_t>(content.size());
    auto s = packOne(CancelToken(), client_ / name, dir_ / "stage", 1, e);
    ASSERT_TRUE(s) << s.error().message();
    auto target = dir_ / "stored-target";
    ASSERT_TRUE(
        installArchive(CancelToken(), dir_ / "stage" / (std::string(name) + ".zip"), target, e));
    EXPECT_EQ(test::ReadFile(target / name), content);
  }
  // Noise is kept as it is (no growth beyond block headers), the run of one
  // letter shrinks to almost nothing, at level 1 after the stored stretch too.
  const auto mixedZip = std::filesystem::file_size(dir_ / "stage" / "mixed.bin.zip");
  EXPECT_GT(mixedZip, 2 * kPart);
  EXPECT_LT(mixedZip, 2 * kPart + 16384);
  EXPECT_LT(std::filesystem::file_size(dir_ / "stage" / "text.txt.zip"), 32768u);
}

TEST_F(Packer, ASourceShorterThanItsStatFailsAndLeavesNoArchive) {
  test::WriteFile(client_ / "f.bin", "12345");
  std::filesystem::create_directories(dir_ / "stage");
  Entry e;
  e.Path = "f.bin";
  e.Size = 6;  // the file shrank after it was looked at
  auto s = packOne(CancelToken(), client_ / "f.bin", dir_ / "stage", 1, e);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "исходный файл изменился");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stage" / "f.bin.zip"));
}

TEST_F(Packer, ASecondRunReusesEveryArchiveAndWritesTheSameList) {
  test::WriteTree(client_, {{"a.txt", "alpha"}, {"dir/b.bin", noise(50000, 4)}, {"c", "gamma"}});
  auto first = pack();
  ASSERT_TRUE(first) << first.error().message();
  const std::string list = test::ReadFile(out_ / "link.csv");
  auto archiveTime = std::filesystem::last_write_time(out_ / "dir" / "b.bin.zip");

  auto second = pack();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(test::ReadFile(out_ / "link.csv"), list);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(std::filesystem::last_write_time(out_ / "dir" / "b.bin.zip"), archiveTime);
  auto p = reporter_.SnapshotWithDetails(true).progress;
  EXPECT_EQ(p.Skipped, 3);
  EXPECT_EQ(p.Changed, 0);
  EXPECT_TRUE(logged("Обновлено файлов: 0."));

  // verify_unchanged reads both sides and still reuses them.
  settings_.Packer.VerifyUnchanged = true;
  auto verified = pack();
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(reporter_.SnapshotWithDetails(true).progress.Skipped, 3);

  // A new level repacks everything as updates; a changed file is repacked.
  settings_.Packer.Compression = 5;
  test::WriteFile(client_ / "a.txt", "alpha, changed");
  auto third = pack();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(reporter_.SnapshotWithDetails(true).progress.Changed, 3);
  EXPECT_TRUE(logged("Обновлён архив: a.txt -> a.txt.zip"));
  EXPECT_TRUE(logged("Обновлено файлов: 3."));
  // No staging folder survives a run.
  for (const auto& it : std::filesystem::directory_iterator(out_)) {
    EXPECT_FALSE(PathText(it.path().filename()).starts_with(kStagePrefix)) << PathText(it.path());
  }
}

// Content names: one archive per distinct content, named by its digest; a
// second run reuses them all; a changed file gets a new archive beside the
// old one (never written over); switching the layout repacks everything.
TEST_F(Packer, ContentNamedArchivesAreSharedReusedAndNeverOverwritten) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
  test::WriteTree(client_, {{"a.txt", "same"}, {"b/c.txt", "same"}, {"d.bin", noise(40000, 9)}});
  auto first = pack();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].Archive, (*first)[1].Archive);
  for (const auto& e : *first) {
    EXPECT_EQ(e.Archive, contentArchiveName(e.ArchiveHash)) << e.Path;
    EXPECT_EQ(SHA256Hex(test::ReadFile(out_ / PathFromText(e.Archive))), e.ArchiveHash);
  }
  installAll(*first, dir_ / "installed");
  EXPECT_EQ(test::ReadTree(dir_ / "installed"), test::ReadTree(client_));

  auto second = pack();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(reporter_.SnapshotWithDetails(true).progress.Skipped, 3);

  const std::string old = test::ReadFile(out_ / PathFromText((*first)[2].Archive));
  test::WriteFile(client_ / "d.bin", "changed");
  auto third = pack();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_NE((*third)[2].Archive, (*first)[2].Archive);
  EXPECT_EQ(test::ReadFile(out_ / PathFromText((*first)[2].Archive)), old);
  EXPECT_EQ(reporter_.SnapshotWithDetails(true).progress.Changed, 1);
  for (const auto& it : std::filesystem::recursive_directory_iterator(out_))
    EXPECT_FALSE(PathText(it.path()).find(".new") != std::string::npos) << PathText(it.path());

  settings_.Packer.ArchiveLayout = kLayoutPath;
  auto byPath = pack();
  ASSERT_TRUE(byPath) << byPath.error().message();
  EXPECT_EQ((*byPath)[0].Archive, "a.txt.zip");
  EXPECT_EQ(reporter_.SnapshotWithDetails(true).progress.Changed, 3);
  EXPECT_TRUE(logged("archive_layout=content"));
}

// The file page saves its force edits only over the list it loaded: a
// pack that wrote link.csv meanwhile is never overwritten.
TEST_F(Packer, AnEditedListIsSavedOnlyOverTheListItCameFrom) {
  test::WriteTree(client_, {{"a.txt", "alpha"}, {"b.txt", "beta"}});
  ASSERT_TRUE(pack());
  auto edited = LoadManifestForEdit(out_ / "link.csv");
  ASSERT_TRUE(edited);
  edited->entries[0].Force = false;
  ASSERT_TRUE(SaveEditedManifest(settings_, edited->sha256, edited->entries));
  auto reread = LoadManifest(out_ / "link.csv");
  ASSERT_TRUE(reread);
  EXPECT_FALSE((*reread)[0].Force);
  // A second edit on top of its own save goes through too.
  edited->entries[1].Force = false;
  ASSERT_TRUE(SaveEditedManifest(settings_, edited->sha256, edited->entries));

  test::WriteFile(client_ / "c.txt", "gamma");
  ASSERT_TRUE(pack());
  const std::string packed = test::ReadFile(out_ / "link.csv");
  edited->entries[0].Force = true;
  auto refused = SaveEditedManifest(settings_, edited->sha256, edited->entries);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kManifestChangedText);
  EXPECT_EQ(test::ReadFile(out_ / "link.csv"), packed);
}

// A valid list of one file, as a previous run would have left it.
std::string previousList() {
  Entry e;
  e.Path = "keep.txt";
  e.Hash = "0000000000000000";
  e.Size = 1;
  e.ArchiveSize = 1;
  e.Force = true;
  return FormatManifest({e});
}

TEST_F(Packer, TheWalkLeavesOutWhatMustNotBePacked) {
  settings_.Packer.IgnoreExtensions = {"TMP", ""};
  settings_.Packer.IgnorePaths = {"logs/**"};
  settings_.Launcher.Output = "player/Kestrune.exe";
  settings_.Packer.OutputDirectory = PathText(client_ / "patch-out");
  settings_.Packer.ManifestPath = PathText(client_ / "link.csv");
  out_ = client_ / "patch-out";
  test::WriteTree(client_, {{"keep.txt", "k"},
                            {"noext", "n"},
                            {"x.tmp", "t"},
                            {"y.Tmp", "t"},
                            {"Kestrune.exe", "launcher"},
                            {"logs/today.txt", "l"},
                            {".launcher-cache/check-state.json", "{}"},
                            {"link.csv", previousList()},
                            {"patch-out/stale.zip", "z"}});
  auto entries = pack();
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> paths;
  for (const auto& e : *entries)
    paths.push_back(e.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"keep.txt", "noext"}));
}

// A managed pattern that covers files the patch leaves out (the files
// players change: logs, their own settings) would remove every player's
// copy: the packer says so, naming the pattern and examples, and stays
// silent for a pattern that covers only packed or kept files.
TEST_F(Packer, WarnsWhenAManagedPatternWouldRemoveFilesPlayersChange) {
  settings_.Packer.IgnoreExtensions = {".log", "bak"};
  settings_.Packer.IgnorePaths = {"system/user/**", "screens"};
  settings_.Packer.OptionalFiles = {"system/*.ini", "maps/*.bak"};
  test::WriteTree(client_, {{"system/L2.exe", "exe"},
                            {"system/Option.ini", "ini"},
                            {"system/user/hotkeys.dat", "keys"},
                            {"system/today.log", "log"},
                            {"maps/a.dat", "map"},
                            {"screens/shot.bmp", "bmp"}});
  const struct {
    std::vector<std::string> managed;
    std::string warning;  // "" for none
  } cases[] = {
      {{}, ""},
      {{"maps/*.dat"}, ""},
      {{"system"},
       "Внимание: managed_paths=system удалит у игроков файлы, которых нет в патче и которые "
       "игроки часто меняют (system/today.log, system/user/, system/*.log). Сузьте шаблон или "
       "добавьте эти файлы в keep_existing_files."},
      {{"screens/**"}, "(screens/, screens/*.log, screens/*.bak)"},
      {{"*.log"}, "(system/today.log, *.log)"},
      {{"maps/**"}, "(maps/*.log)"},  // maps/*.bak is optional: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.managed.empty() ? "none" : c.managed[0]);
    settings_.Update.ManagedPaths = c.managed;
    auto entries = pack();
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_EQ(logged("Внимание: managed_paths="), !c.warning.empty());
    if (!c.warning.empty()) {
      EXPECT_TRUE(logged(c.warning)) << ::testing::PrintToString(logs());
    }
  }
}

TEST_F(Packer, RefusesClientsThatCannotBePublishedSafely) {
  struct Case {
    const char* name;
    Tree files;
    std::string error;
  } cases[] = {
      {"archive named like a folder",
       {{"a", "file"}, {"a.zip/b", "inner"}},
       "конфликт имён архивов: a и a.zip/b; имя ZIP совпадает с папкой"},
      {"nothing to pack", {{"only.tmp", "x"}}, "в папке клиента нет файлов для упаковки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(client_);
    std::filesystem::remove_all(out_);
    test::WriteTree(client_, c.files);
    auto entries = pack();
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message().substr(0, c.error.size()), c.error);
    EXPECT_FALSE(std::filesystem::exists(out_ / "link.csv"));
  }
  settings_.Packer.ClientDirectory = PathText(dir_ / "missing");
  auto missing = pack();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("не найдена папка клиента: "));
  settings_.Packer.ClientDirectory = PathText(out_ / "inner");
  std::filesystem::create_directories(out_ / "inner");
  auto inside = pack();
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(),
            "папка архивов не может совпадать с клиентом или содержать его");
}

TEST_F(Packer, ForceFromThePreviousListSurvivesRepacking) {
  test::WriteTree(client_, {{"cfg.ini", "a"}, {"data.bin", "b"}});
  auto first = pack();
  ASSERT_TRUE(first) << first.error().message();
  // The administrator set force 0 on the file page; then the file changes.
  for (auto& e : *first)
    e.Force = e.Path != "cfg.ini";
  ASSERT_TRUE(SaveManifest(out_ / "link.csv", *first));
  test::WriteFile(client_ / "cfg.ini", "changed");
  auto second = pack();
  ASSERT_TRUE(second) << second.error().message();
  for (const auto& e : *second)
    EXPECT_EQ(e.Force, e.Path != "cfg.ini") << e.Path;
}

TEST_F(Packer, AFailedCommitRestoresThePreviousArchivesAndList) {
  test::WriteTree(client_, {{"a.txt", "one"}, {"b.txt", "two"}});
  ASSERT_TRUE(pack());
  const Tree before = test::ReadTree(out_);
  // A new folder goes into the output whole, before the files.
  test::WriteTree(client_,
                  {{"a.txt", "one, new"}, {"b.txt", "two, new"}, {"new/dir/c.txt", "three"}});
  // b.txt's archive path is taken by a folder: the commit fails after a.txt
  // and the new folder.
  std::filesystem::remove(out_ / "b.txt.zip");
  std::filesystem::create_directories(out_ / "b.txt.zip" / "sub");
  Tree expected = before;
  expected.erase("b.txt.zip");
  auto entries = pack();
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().message().starts_with("путь архива занят не обычным файлом: "))
      << entries.error().message();
  Tree after = test::ReadTree(out_);
  after.erase(".pack.lock");
  expected.erase(".pack.lock");
  EXPECT_EQ(after, expected);
}

TEST_F(Packer, AFileChangedWhilePackingLeavesTheOutputAsItWas) {
  // The change comes from the read hook after the first chunk of the file,
  // so it always lands in the middle of its read.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::string error;
  } cases[] = {
      {"grows while read",
       [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "more";
       },
       "big.bin: исходный файл изменился"},
      {"rewritten in place at the same size",
       [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << "CHANGED";
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) + std::chrono::hours(1));
       },
       "файл изменился при упаковке: big.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(client_);
    std::filesystem::remove_all(out_);
    test::WriteTree(client_, {{"a.txt", "one"}, {"big.bin", noise(1 << 20, 5)}});
    ASSERT_TRUE(pack());
    const Tree before = test::ReadTree(out_);
    // Both files change: a.txt before the run, big.bin during it.
    test::WriteTree(client_, {{"a.txt", "one, new"}, {"big.bin", noise(1 << 20, 6)}});
    int changes = 0;
    SetSourceReadHookForTest([&](const std::string& path, std::int64_t read) {
      if (path == "big.bin" && read < (1 << 20) && changes == 0) {
        c.change(client_ / "big.bin");
        ++changes;
      }
    });
    auto entries = pack();
    SetSourceReadHookForTest(nullptr);
    EXPECT_EQ(changes, 1);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), c.error);
    // Old archives and link.csv stay as they were, and no staging folder is left.
    EXPECT_EQ(test::ReadTree(out_), before);
    for (const auto& it : std::filesystem::directory_iterator(out_)) {
      EXPECT_FALSE(PathText(it.path().filename()).starts_with(kStagePrefix));
    }
  }
}

TEST_F(Packer, ABusyOutputFolderIsRefused) {
  test::WriteTree(client_, {{"a.txt", "one"}});
  std::filesystem::create_directories(out_);
  auto held = acquireLock(out_ / ".pack.lock");
  ASSERT_TRUE(held);
  auto entries = pack();
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().Is(Errc::kLockBusy));
}

}  // namespace
}  // namespace kestrune
