/*
 * Tests for building a player launcher distribution from admin.cfg. PrepareDistribution writes the
 * launcher from the template and records its version, SHA-256 and size in admin.cfg and in the
 * exported public sets.cfg. When a signing key is stored, it also signs sets.cfg. The fixture
 * writes a fresh admin.cfg in a temporary directory for each test and keeps the loaded Settings in
 * settings_, and file() resolves paths from them. Other tests cover refusals and failures that
 * leave the earlier distribution intact, recovery after a killed CLI build, the release warning
 * and the admin preview files.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/distribution.h"
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/signing/signing_key.h"
#include "tests/support/png_writer.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class DistributionTest : public testing::Test {
 protected:
  // Each test starts from a newly created admin.cfg with one settings URL, the built template next
  // to the test binaries and self-update version "2". These settings are saved back first, so
  // admin.cfg on disk matches settings_ before any build runs.
  void SetUp() override {
    ASSERT_TRUE(createSettingsFile(PathText(admin_)));
    auto s = LoadSettings(PathText(admin_));
    ASSERT_TRUE(s) << s.error().message();
    s->Launcher.SettingsURLs = {"https://upd.example.com/sets.cfg"};
    s->Launcher.Template = PathText(test::BinDir() / "Launcher.template.exe");
    s->SelfUpdate.Version = "2";
    ASSERT_TRUE(Save(*s));
    settings_ = *s;
  }
  // Turns a path from the settings into a filesystem path through settings_.Resolve, so the tests
  // read the same files the build writes.
  std::filesystem::path file(std::string_view rel) const {
    return PathFromText(settings_.Resolve(rel));
  }
  std::filesystem::path output() const { return file(settings_.Launcher.Output); }
  std::filesystem::path publicFile() const { return file(settings_.Launcher.PublicSettingsPath); }

  test::TempDir dir_;
  // Declared after dir_ because members are initialised in declaration order, so the temporary
  // directory exists when this path is built from it.
  std::filesystem::path admin_ = dir_ / "admin.cfg";
  Settings settings_;
};

TEST_F(DistributionTest, RecordsTheBuiltLauncher) {
  // PrepareDistribution takes settings_ by reference: the checks below read the hash and size it
  // stored back into settings_ after the build.
  auto r = PrepareDistribution(settings_);
  ASSERT_TRUE(r) << r.error().message();
  const std::string exe = test::ReadFile(output());
  EXPECT_EQ(*ReadLauncherVersion(output()), "2");
  EXPECT_EQ(settings_.SelfUpdate.SHA256, SHA256Hex(exe));
  EXPECT_EQ(settings_.SelfUpdate.Size, static_cast<std::int64_t>(exe.size()));

  // The exported sets.cfg is parsed as public config and must carry the same version, hash and
  // size as the launcher on disk.
  auto sets = parseConfig(PathText(publicFile()), test::ReadFile(publicFile()), true);
  ASSERT_TRUE(sets) << sets.error().message();
  EXPECT_EQ(sets->SelfUpdate.Version, "2");
  EXPECT_EQ(sets->SelfUpdate.SHA256, SHA256Hex(exe));
  EXPECT_EQ(sets->SelfUpdate.Size, static_cast<std::int64_t>(exe.size()));
  // Reloading admin.cfg shows the record was saved to disk and not only set in memory.
  auto saved = LoadSettings(PathText(admin_));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->SelfUpdate.SHA256, SHA256Hex(exe));
  // A first build from these settings gives no warning; the warning case is in
  // WarnsOfAReleaseWithoutDownloadAddress.
  EXPECT_EQ(r->warning, "");
}

TEST_F(DistributionTest, TemplateAsOutputTouchesNothing) {
  const std::string admin = test::ReadFile(admin_);
  // Writing the launcher over its own template is refused before anything is saved: admin.cfg
  // stays byte-identical and no sets.cfg is exported.
  settings_.Launcher.Output = settings_.Launcher.Template;
  auto r = PrepareDistribution(settings_);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::ReadFile(admin_), admin);
  EXPECT_FALSE(std::filesystem::exists(publicFile()));
}

// A failure after the launcher was built, at saving, exporting or putting
// the launcher in place, leaves the previous distribution as it was.
TEST_F(DistributionTest, FailureKeepsThePreviousDistribution) {
  // This successful build gives the distribution whose bytes every failed attempt below must leave
  // unchanged.
  ASSERT_TRUE(PrepareDistribution(settings_));
  const std::string exe = test::ReadFile(output()), admin = test::ReadFile(admin_),
                    sets = test::ReadFile(publicFile());

  // Export refused after admin.cfg was saved.
  Settings next = settings_;
  next.SelfUpdate.Version = "3";
  // Exporting to admin.cfg's own path is refused; admin.cfg must be back to its earlier bytes and
  // the launcher untouched.
  next.Launcher.PublicSettingsPath = PathText(admin_);
  auto r = PrepareDistribution(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::ReadFile(admin_), admin);
  EXPECT_EQ(test::ReadFile(output()), exe);

  // The old launcher is held open without delete sharing: it cannot be
  // replaced, so neither admin.cfg nor sets.cfg may announce the new one.
  next = settings_;
  next.SelfUpdate.Version = "3";
  // Sharing only FILE_SHARE_READ, without FILE_SHARE_DELETE or FILE_SHARE_WRITE, makes any rename
  // or overwrite of the launcher fail while this handle is open.
  HANDLE h = CreateFileW(output().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  r = PrepareDistribution(next);
  // Closed before the ASSERT, so a failed check cannot leave the file locked for the reads below
  // or for removal of the temporary directory.
  CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::ReadFile(admin_), admin);
  EXPECT_EQ(test::ReadFile(publicFile()), sets);
  EXPECT_EQ(test::ReadFile(output()), exe);
  // next is passed by reference too; after the failure, its SHA256 must still be the one from the
  // first build.
  EXPECT_EQ(next.SelfUpdate.SHA256, settings_.SelfUpdate.SHA256) << "the record is unchanged too";
  // Only the launcher itself may remain in its directory, so any staged copy written by the failed
  // build must have been removed.
  for (const auto& e : std::filesystem::directory_iterator(output().parent_path())) {
    EXPECT_EQ(e.path().filename(), output().filename()) << "no staged file left behind";
  }
}

// A build killed at any point is finished or undone by the next start:
// admin.cfg, sets.cfg and, with a signing key, its signature announce the
// launcher that is on disk, and no stage or journal is left.
TEST_F(DistributionTest, AKilledBuildIsFinishedOrUndoneOnTheNextStart) {
  test::TempDir appData;
  // AppData points at a temporary directory for this test, which keeps anything written under it
  // out of the real profile.
  test::ScopedEnv env(L"AppData", appData.path().wstring());
  ASSERT_TRUE(PrepareDistribution(settings_));
  const std::string oldExe = test::ReadFile(output());
  const auto signature = signaturePath(publicFile());
  // Returns nothing when no signature file exists, so the unsigned round can check for absence and
  // the signed round can check the bytes.
  auto readSignature = [&]() -> std::optional<std::string> {
    if (!std::filesystem::exists(signature))
      return std::nullopt;
    return test::ReadFile(signature);
  };
  std::optional<SecretKey> key;
  // Every build announces a release of its own, so that a finished build
  // never looks like an undone one.
  int version = 3;
  // The first five kill points run without a key and the same five run again with one. Versions
  // run from 3 to 7 and then from 8 to 12.
  for (bool withKey : {false, true}) {
    if (withKey) {
      // Before the signed round, a key is stored and one build runs, so sets.cfg already carries a
      // valid signature when the killed builds start.
      auto made = GenerateSigningKey();
      ASSERT_TRUE(made);
      key = *made;
      SigningStore store;
      store.key = *key;
      ASSERT_TRUE(SaveSigningStore(settings_, store));
      // The build to be undone starts from a signed sets.cfg.
      auto loaded = LoadSettings(PathText(admin_));
      ASSERT_TRUE(loaded);
      ASSERT_TRUE(PrepareDistribution(*loaded));
      ASSERT_TRUE(readSignature());
    }
    for (const char* point :
         {"after-journal", "after-stage", "after-save", "after-export", "after-swap"}) {
      SCOPED_TRACE(std::string(point) + (withKey ? ", signed" : ""));
      auto loaded = LoadSettings(PathText(admin_));
      ASSERT_TRUE(loaded);
      // Saved to admin.cfg before the kill, so the snapshots taken next already hold the new
      // version, and an undone build must return to it.
      loaded->SelfUpdate.Version = std::to_string(version++);
      ASSERT_TRUE(Save(*loaded));
      const std::string adminBefore = test::ReadFile(admin_);
      const std::string setsBefore = test::ReadFile(publicFile());
      const std::string exeBefore = test::ReadFile(output());
      const auto signatureBefore = readSignature();

      // The CLI reads KESTRUNE_BUILD_KILL_AT and ends itself with exit code 9 at the named point.
      // Passing nullptr below deletes the variable so later runs are not affected.
      SetEnvironmentVariableW(L"KESTRUNE_BUILD_KILL_AT", Widen(point).c_str());
      auto killed = test::RunProgram("kestrune-cli.exe", {"build-launcher", PathText(admin_)});
      SetEnvironmentVariableW(L"KESTRUNE_BUILD_KILL_AT", nullptr);
      ASSERT_EQ(killed.exit_code, 9) << killed.out << killed.err;

      // After recovery, admin.cfg and sets.cfg must both name the launcher actually on disk,
      // whichever way the killed build was resolved.
      ASSERT_TRUE(RecoverDistribution(admin_));
      auto admin = LoadSettings(PathText(admin_));
      ASSERT_TRUE(admin) << admin.error().message();
      auto sets = ReadFileBytes(publicFile(), 1 << 20);
      ASSERT_TRUE(sets);
      auto announced = parseConfig(PathText(publicFile()), *sets, /*isPublic=*/true);
      ASSERT_TRUE(announced) << announced.error().message();
      const std::string exe = test::ReadFile(output());
      EXPECT_EQ(admin->SelfUpdate.SHA256, SHA256Hex(exe));
      EXPECT_EQ(announced->SelfUpdate.SHA256, SHA256Hex(exe));
      EXPECT_EQ(announced->SelfUpdate.Size, static_cast<std::int64_t>(exe.size()));
      // Only at after-swap is the new launcher in place, so recovery must go forward and sets.cfg
      // must announce admin.cfg's version. At every earlier point, all files must return to their
      // bytes from before the build.
      if (std::string(point) == "after-swap") {
        EXPECT_NE(exe, exeBefore) << "the new launcher was in place: the build is finished";
        EXPECT_EQ(announced->SelfUpdate.Version, admin->SelfUpdate.Version);
      } else {
        EXPECT_EQ(exe, exeBefore);
        EXPECT_EQ(test::ReadFile(admin_), adminBefore);
        EXPECT_EQ(test::ReadFile(publicFile()), setsBefore);
        EXPECT_EQ(readSignature(), signatureBefore);
      }
      if (withKey) {
        // Whichever way it went, players get a sets.cfg whose signature holds.
        auto sig = readSignature();
        ASSERT_TRUE(sig);
        // CheckSignedFile is given the stored key as the only trusted public key, along with the
        // expected file name and the current time.
        const PublicKey keys[] = {key->Public()};
        auto checked = CheckSignedFile(*sets, *sig, keys, "sets.cfg", 0, TimestampNow());
        EXPECT_TRUE(checked) << checked.error().message();
      } else {
        EXPECT_FALSE(readSignature()) << "a signature without a key";
      }
      for (const auto& e : std::filesystem::directory_iterator(output().parent_path()))
        EXPECT_EQ(e.path().filename(), output().filename()) << "a stage was left";
      // Any name ending in .build-journal next to admin.cfg means recovery left the journal
      // behind.
      for (const auto& e : std::filesystem::directory_iterator(admin_.parent_path())) {
        EXPECT_FALSE(PathText(e.path().filename()).ends_with(".build-journal"))
            << "the journal was left";
      }
    }
  }
  // The after-swap rounds finished their builds, so the launcher must differ from the one built at
  // the start of the test.
  EXPECT_NE(test::ReadFile(output()), oldExe);
}

TEST_F(DistributionTest, WarnsOfAReleaseWithoutDownloadAddress) {
  // The first build records version 2. Raising the version to 3 with no SelfUpdate.URLs still
  // succeeds but returns kUnannouncedReleaseWarning, and adding a download URL for version 4
  // clears the warning.
  ASSERT_TRUE(PrepareDistribution(settings_));
  settings_.SelfUpdate.Version = "3";
  auto r = PrepareDistribution(settings_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warning, kUnannouncedReleaseWarning);
  settings_.SelfUpdate.Version = "4";
  settings_.SelfUpdate.URLs = {"https://upd.example.com/Kestrune.exe"};
  r = PrepareDistribution(settings_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warning, "");
}

TEST_F(DistributionTest, PreviewFiles) {
  // The preview goes into a new directory under AdminPreview whose name starts with "preview-".
  // With no IconPNG set, it gets the default icon.
  auto p = PrepareLauncherPreview(settings_, dir_ / "AdminPreview");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(PathText(p->Directory.filename()).starts_with("preview-"));
  EXPECT_EQ(test::ReadFile(p->Icon), defaultLauncherICO());
  const std::string text = test::ReadFile(p->Settings);
  std::vector<std::string> adminOnly;
  // The admin-only keys come from the bindings of a Defaults() scratch Settings. The ASSERT keeps
  // the check from passing on an empty list.
  Settings scratch = Defaults();
  for (const auto& row : configBindings(scratch)) {
    if (row.adminOnly)
      adminOnly.push_back(row.key);
  }
  ASSERT_FALSE(adminOnly.empty());
  // No record in the preview settings may carry an admin-only key or any key beginning with
  // "ftp.".
  for (const auto& rec : configRecords(text)) {
    const std::string key = configRecordKey(rec.body);
    EXPECT_EQ(std::find(adminOnly.begin(), adminOnly.end(), key), adminOnly.end()) << key;
    EXPECT_FALSE(key.starts_with("ftp.")) << key;
  }

  // The loaded preview is a remote launcher with automatic update checks off, and its preferences
  // file and archive cache sit inside the preview directory.
  auto loaded = LoadLauncherPreview(p->Settings);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->Remote);
  EXPECT_FALSE(loaded->Update.AutoCheck);
  EXPECT_EQ(loaded->File, PathText(p->Directory / L"preferences.cfg"));
  EXPECT_EQ(loaded->Update.CacheDirectory, PathText(p->Directory / L"archives"));

  // The reload reads admin.cfg afresh; a bad value stops it with its message.
  CancelToken token;
  auto update = LoadLauncherPreviewUpdate(token, admin_, p->Directory);
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(update->settings.Title, settings_.Title);
  // Appending an invalid theme_accent_color makes the second reload fail, and its message keeps
  // the fixed prefix that names admin.cfg.
  test::WriteFile(admin_, test::ReadFile(admin_) + "theme_accent_color=zz\n");
  update = LoadLauncherPreviewUpdate(token, admin_, p->Directory);
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().message().starts_with("Не удалось перезагрузить admin.cfg: "));

  // A missing icon PNG fails the preview with the icon error prefix rather than falling back to
  // the default icon.
  settings_.Launcher.IconPNG = "missing.png";
  auto missing = PrepareLauncherPreview(settings_, dir_ / "AdminPreview");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("иконка PNG: "));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// With a stored signing key the built launcher carries its public key and
// the exported sets.cfg, which announces that launcher, is signed; without
// one the launcher carries none and no signature is left beside sets.cfg.
TEST_F(DistributionTest, WithAKeyTheLauncherCarriesItAndSetsCfgIsSigned) {
  test::TempDir appData;
  test::ScopedEnv env(L"AppData", appData.path().wstring());
  // Without a stored key, the bootstrap read back from the launcher lists no keys, and no
  // signature file is written.
  ASSERT_TRUE(PrepareDistribution(settings_));
  auto plain = ReadLauncherBootstrap(output());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->keys.empty());
  const auto signature = signaturePath(publicFile());
  EXPECT_FALSE(std::filesystem::exists(signature));

  auto key = GenerateSigningKey();
  ASSERT_TRUE(key);
  SigningStore store;
  store.key = *key;
  // With a key saved, the next build must embed exactly that public key and sign the exported
  // sets.cfg so that CheckSignedFile accepts it.
  ASSERT_TRUE(SaveSigningStore(settings_, store));
  auto r = PrepareDistribution(settings_);
  ASSERT_TRUE(r) << r.error().message();
  auto built = ReadLauncherBootstrap(output());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->keys, std::vector<PublicKey>{key->Public()});
  const PublicKey keys[] = {key->Public()};
  auto checked = CheckSignedFile(test::ReadFile(publicFile()), test::ReadFile(signature), keys,
                                 "sets.cfg", 0, TimestampNow());
  ASSERT_TRUE(checked) << checked.error().message();

  // Dropped again with the key: a stale signature could only name other
  // bytes.
  ASSERT_TRUE(SaveSigningStore(settings_, SigningStore{}));
  ASSERT_TRUE(PrepareDistribution(settings_));
  EXPECT_FALSE(std::filesystem::exists(signature));
}

}  // namespace
}  // namespace kestrune
