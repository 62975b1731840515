// What a hostile or damaged patch, a silent server or an interrupted run do
// to the engine: every failure a player or administrator sees is one of the
// program's own texts, and nothing of ours is left lying in the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/settings/translations.h"
#include "core/update/archive_entry.h"
#include "core/update/install.h"
#include "core/update/operation.h"
#include "core/update/stale_temporaries.h"
#include "core/update/update_run.h"
#include "tests/engine/engine_fixture.h"

namespace kestrune {
namespace {

using test::Served;

// When there is no newline, find returns npos and substr keeps the whole text.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// One of ours: the player's translation table knows it (an English player
// would not see it unchanged), and it carries no library's words.
void expectOurs(const std::string& message) {
  // ASSERT_TRUE in a void helper returns from the helper only; the calling test goes on.
  ASSERT_TRUE(loadTranslations());
  std::string line = firstLine(message);
  EXPECT_NE(translate("en", line), line) << line;
  for (const char* foreign :
       {"libzip", "File already exists", "CRC error", "deadline", "context"}) {
    EXPECT_EQ(line.find(foreign), std::string::npos) << line;
  }
}

// Both digests and the size describe the intended content, so the entry matches what an undamaged
// member would yield. Any failure then comes from the archive itself.
Entry entryFor(const std::string& path, const std::string& content) {
  Entry e;
  e.Path = path;
  e.Hash = XXH64Hex(content);
  e.SHA256 = SHA256Hex(content);
  e.Size = static_cast<std::int64_t>(content.size());
  e.ArchiveSize = 1;
  e.Force = true;
  return e;
}

// Offsets of the ZIP headers' fields that the damage below rewrites.
constexpr std::size_t kLocalFlags = 6, kLocalMethod = 8, kCentralFlags = 8, kCentralMethod = 10;

// Finds every occurrence of the signature, including any inside member data. Each search resumes 4
// bytes on, past the signature just found.
void forEachHeader(std::string& zip,
                   std::string_view signature,
                   const std::function<void(std::size_t)>& at) {
  for (auto p = zip.find(signature); p != std::string::npos; p = zip.find(signature, p + 4))
    at(p);
}

// ZIP fields are little-endian. For example, 97 is stored as the bytes 0x61 then 0x00.
void setWord(std::string& zip, std::size_t at, std::uint16_t value) {
  zip[at] = static_cast<char>(value & 0xff);
  zip[at + 1] = static_cast<char>(value >> 8);
}

// Each case writes a one-member archive, damages its bytes if asked, and installs it. The error
// must be exactly the expected text, be one of ours, and leave no .update- or .write- files
// behind.
TEST(InstallArchive, EveryFailureSpeaksInTheProgramsOwnWords) {
  const std::string content = "the one file of the archive, stored as it is";
  const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
  struct Case {
    const char* name;
    std::vector<test::ZipMember> members;
    std::function<void(std::string&)> damage;
    std::string path;
    std::string want;
  } cases[] = {
      {"crc",
       {{"data", content, false, 0}},
       [&](std::string& z) { z[z.find(content) + 3] ^= 0x20; },
       "a.dat",
       kZipCRCText},
      {"encrypted",
       {{"data", content, false, 0}},
       [&](std::string& z) {
         // Bit 0 of the general-purpose flags marks a member as encrypted. It is set in both the
         // local and the central headers, so both copies of the header agree.
         forEachHeader(z, local, [&](std::size_t p) { z[p + kLocalFlags] |= 1; });
         forEachHeader(z, central, [&](std::size_t p) { z[p + kCentralFlags] |= 1; });
       },
       "a.dat",
       kZipEncryptedText},
      {"unsupported method",
       {{"data", content, false, 0}},
       [&](std::string& z) {
         // 97 is written into every method field as a value this case expects the reader to reject
         // as unsupported.
         forEachHeader(z, local, [&](std::size_t p) { setWord(z, p + kLocalMethod, 97); });
         forEachHeader(z, central, [&](std::size_t p) { setWord(z, p + kCentralMethod, 97); });
       },
       "a.dat",
       kZipMethodText},
      {"truncated",
       {{"data", content, false, 0}},
       [](std::string& z) { z.resize(z.size() / 2); },
       "a.dat",
       kZipDamagedText},
      {"not a zip",
       {{"data", content, false, 0}},
       [](std::string& z) { z.assign(z.size(), 'x'); },
       "a.dat",
       kZipDamagedText},
      {"bad deflate data",
       {{"data", std::string(4000, 'q'), false, 9}},
       [](std::string& z) {
         // The compressed data follows the local header, its name and extra field.
         auto word = [&](std::size_t at) {
           // Reads a little-endian 16-bit field as an unsigned value.
           return static_cast<std::size_t>(static_cast<unsigned char>(z[at]) |
                                           static_cast<unsigned char>(z[at + 1]) << 8);
         };
         // The local header has 30 fixed bytes, and offsets 26 and 28 hold the name and
         // extra-field lengths. Reading from offset 0 targets the first member's header, which
         // begins the archive. With the 4-byte name data and no extra field, p is 34.
         std::size_t p = 30 + word(26) + word(28);
         // A first byte of 0xff sets the final bit and the reserved block type 3, which a deflate
         // decoder rejects.
         for (std::size_t i = 0; i < 8; ++i)
           z[p + i] = static_cast<char>(0xff);
       },
       "a.dat",
       kZipDamagedText},
      {"two entries of one name",
       {{"data", content}, {"datb", content}},
       [](std::string& z) {
         // Both the local and the central name are renamed, so the two entries share one name. The
         // search restarts at p because the rewritten spot no longer matches.
         for (auto p = z.find("datb"); p != std::string::npos; p = z.find("datb", p))
           z[p + 3] = 'a';
       },
       "a.dat",
       kZipOneFileText},
      {"name too long for Windows",
       {{"data", content}},
       nullptr,
       "dir/" + std::string(256, 'n') + ".dat",
       Format(kNameTooLongFormat, "dir/" + std::string(256, 'n') + ".dat")},
  };
  // Each case gets a fresh TempDir, so the leftover check sees only what this case's install left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto zip = dir / "a.zip";
    ASSERT_TRUE(test::WriteZip(zip, c.members));
    if (c.damage) {
      std::string bytes = test::ReadFile(zip);
      c.damage(bytes);
      test::WriteFile(zip, bytes);
    }
    // The entry is built from the first member's undamaged content, so only the damage can make
    // the install fail.
    Entry e = entryFor(c.path, c.members.front().content);
    auto r = installArchive(CancelToken(), zip, dir / "game", e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    expectOurs(r.error().message());
    EXPECT_TRUE(test::Leftovers(dir.path()).empty());
  }
}

// An entry that inflates to more than its headers and the list declare: the
// writer (the temporary file in a real run) never receives the excess.
TEST(InstallArchive, AnEntryLongerThanDeclaredNeverReachesTheWriter) {
  const std::string content(4000, 'q');
  const std::string declared = content.substr(0, 100);
  for (int level : {0, 9}) {
    SCOPED_TRACE(level == 0 ? "stored" : "deflated");
    test::TempDir dir;
    ASSERT_TRUE(test::WriteZip(dir / "a.zip", {{"data", content, false, level}}));
    std::string zip = test::ReadFile(dir / "a.zip");
    // The uncompressed-size field sits at offset 22 of a local header and 24 of a central one.
    // setSize writes the 32-bit value 100 as two words.
    constexpr std::size_t kLocalSize = 22, kCentralSize = 24;
    auto setSize = [&](std::size_t at) {
      setWord(zip, at, 100);
      setWord(zip, at + 2, 0);
    };
    forEachHeader(zip, std::string("PK\x03\x04", 4),
                  [&](std::size_t p) { setSize(p + kLocalSize); });
    forEachHeader(zip, std::string("PK\x01\x02", 4),
                  [&](std::size_t p) { setSize(p + kCentralSize); });
    std::string written;
    StringWriter out(written);
    // StringWriter collects everything the reader hands on, so written shows how much reached the
    // writer.
    auto r = readArchiveBytes(CancelToken(), zip, entryFor("a.dat", declared), out);
    EXPECT_FALSE(r);
    EXPECT_LE(written.size(), declared.size());
  }
}

TEST(InstallArchive, LibraryDetailIsKeptForTheDetailedLog) {
  const std::string content = "stored content for the CRC check";
  test::TempDir dir;
  auto zip = dir / "a.zip";
  ASSERT_TRUE(test::WriteZip(zip, {{"data", content, false, 0}}));
  std::string bytes = test::ReadFile(zip);
  // Flipping the low bit of the first stored byte turns 't' into 'u'. That breaks the CRC without
  // touching any header.
  bytes[bytes.find(content)] ^= 0x01;
  test::WriteFile(zip, bytes);
  auto r = installArchive(CancelToken(), zip, dir / "game", entryFor("a.dat", content));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kZipCRCText);
  // The library's wording survives in ErrorDetail even though the message itself carries only our
  // text.
  EXPECT_NE(ErrorDetail(r.error()).find("libzip: CRC error"), std::string::npos)
      << ErrorDetail(r.error());
}

// Names that Windows takes but the host's file system under Wine does not (it
// counts bytes): where the system refuses one, the message is still ours.
TEST(InstallArchive, NameTheFileSystemRefusesIsReportedAsTooLong) {
  // Each "ж" is 2 bytes in UTF-8 but one UTF-16 unit. The 200 of them make 200 units for Windows
  // but 400 bytes, which exceeds a host limit that counts bytes.
  std::string name;
  for (int i = 0; i < 200; ++i)
    name += "ж";
  const std::string content = "x";
  // The long name is tried once as a file name and once as a folder name.
  for (const std::string& path : {"dir/" + name + ".dat", "dir/" + name + "/a.dat"}) {
    SCOPED_TRACE(path);
    test::TempDir dir;
    auto zip = dir / "a.zip";
    ASSERT_TRUE(test::WriteZip(zip, {{"data", content}}));
    Entry e = entryFor(path, content);
    auto r = installArchive(CancelToken(), zip, dir / "game", e);
    // Where the system accepts the name, the install must have written the content there.
    if (r) {
      EXPECT_EQ(test::ReadFile(dir / "game" / PathFromText(path)), content);
      continue;
    }
    EXPECT_EQ(r.error().message(), Format(kNameTooLongFormat, e.Path));
    expectOurs(r.error().message());
    EXPECT_TRUE(test::Leftovers(dir.path()).empty());
  }
}

TEST(Update, SilentServerFailsWithTheProgramsOwnTimeOutText) {
  Served server;
  auto entries = server.Publish({{"big.pak", std::string(300000, 'b'), true, 0}});
  ASSERT_TRUE(entries);
  server.Faults(R"([{"path": ")" + server.ArchivePath("big.pak") +
                R"(", "mode": "stall", "bytes": 1000, "seconds": 30}])");
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // With a one-second time-out and no retries, the first stall ends the run.
  s.Update.TimeoutSeconds = 1;
  s.Update.Retries = 0;
  Reporter reporter;
  auto r = Update(CancelToken(), s, false, reporter);
  ASSERT_FALSE(r);
  // The time-out names the mirror that kept silent.
  const std::string mirror = s.Update.ArchiveURLs[0];
  EXPECT_EQ(r.error().message(), "big.pak: " + mirror + ": время ожидания истекло");
  EXPECT_TRUE(r.error().Is(Errc::kDeadlineExceeded));
  expectOurs(r.error().message());
  EXPECT_EQ(translate("en", r.error().message()), "big.pak: " + mirror + ": Connection timed out");
}

TEST(Update, DamagedArchiveIsReportedInOurWordsWithTheLibrarysInTheDetailedLog) {
  // Through the cache folder, and held in memory.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "in memory");
    Served server;
    const std::string content(5000, 'c');
    auto entries = server.Publish({{"a.dat", content, true, 0}});
    ASSERT_TRUE(entries);
    auto zip = server.dir() / L"patch" / L"client" / L"a.dat.zip";
    std::string bytes = test::ReadFile(zip);
    // Changing one stored byte from 'c' to 'd' breaks the member's CRC.
    bytes[bytes.find(content) + 10] = 'd';
    test::WriteFile(zip, bytes);
    Entry e = entries->front();
    // The list is saved again without the archive's digest, which leaves the archive's CRC as the
    // check this test expects to fail.
    e.ArchiveHash.clear();
    std::vector<Entry> list{e};
    ASSERT_TRUE(SaveManifest(server.dir() / L"patch" / L"link.csv", list));
    test::TempDir player;
    Settings s = server.PlayerSettings(player.path());
    s.Update.Retries = 0;
    s.Update.KeepArchives = keep;
    Reporter reporter;
    auto r = Update(CancelToken(), s, false, reporter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("a.dat: ") + kZipCRCText);
    expectOurs(r.error().message());
    // The detailed snapshot must carry the library's wording, and the plain one must not.
    auto details = reporter.SnapshotWithDetails(true).logs;
    auto plain = reporter.SnapshotWithDetails(false).logs;
    auto mentions = [](const std::vector<std::string>& logs) {
      return std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
        return l.find("libzip") != std::string::npos;
      });
    };
    EXPECT_TRUE(mentions(details));
    EXPECT_FALSE(mentions(plain));
  }
}

TEST(StaleTemporaries, OnlyOurOwnNamesInTheListedFoldersGo) {
  test::TempDir dir;
  auto client = dir / "game";
  struct Case {
    std::string path;
    bool removed;
  } cases[] = {
      {".update-0123456789abcdef", true},
      {"system/.update-fedcba9876543210", true},
      {"system/deep/.update-00000000000000ff", true},
      {"system/.update-launcher-0123456789abcdef.exe", false},  // the launcher's own
      {"system/.update-0123", false},
      {"system/.update-0123456789abcdefx", false},
      {"system/.update-0123456789ABCDEF", false},
      {"system/update-0123456789abcdef", false},
      {"system/.write-0123456789abcdef", false},
      {"system/L2.exe", false},
  };
  // Writing each file also creates its folders.
  for (const auto& c : cases)
    test::WriteFile(client / PathFromText(c.path), "leftover");
  // A folder with a temporary's name is no temporary.
  test::WriteFile(client / "system" / ".update-aaaaaaaaaaaaaaaa" / "inner.txt", "kept");
  // The entries name the root, system, system/deep and a folder that does not exist, so removal
  // must cope with a missing folder.
  std::vector<Entry> entries = {entryFor("system/L2.exe", "x"), entryFor("system/deep/a.dat", "y"),
                                entryFor("top.txt", "z"), entryFor("missing/folder/b.dat", "w")};
  // 3 is the count of the removed cases. Only .update- followed by exactly 16 lowercase hex digits
  // qualifies, and a short, longer or uppercase suffix, a missing dot, .write- and the launcher's
  // name are all kept.
  EXPECT_EQ(removeStaleTemporaries(client, entries), 3);
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(client / PathFromText(c.path)), !c.removed) << c.path;
  }
  EXPECT_EQ(test::ReadFile(client / "system" / ".update-aaaaaaaaaaaaaaaa" / "inner.txt"), "kept");
  // Nothing remains on a second pass, so a repeated call removes nothing and returns 0.
  EXPECT_EQ(removeStaleTemporaries(client, entries), 0);
}

}  // namespace
}  // namespace kestrune
