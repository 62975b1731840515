/*
 * Tests the trailer that carries settings addresses at the end of a launcher executable. The
 * trailer is the payload, then a 4-byte little-endian length, then the SHA-256 digest of the
 * payload, then a 17-byte magic that selects the version. The hand-made trailers below go through
 * readLauncherTrailer on in-memory bytes, so the reader's limits and refusals can be checked one
 * by one. The Prepare fixture builds real launchers from the template with
 * PrepareLauncherWithSettingsURLs and reads them back with ReadLauncherBootstrap and
 * ReadLauncherVersion. These tests also cover rebuilding, Authenticode-style signing, and an
 * optional key record placed before the address trailer.
 */
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/digest.h"
#include "core/platform/minisign.h"
#include "core/platform/pe.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Two fixed addresses, one HTTPS and one plain HTTP, so the multi-address cases can check both
// order and splitting.
const std::string kURL1 = "https://upd.example.com/upd/sets.cfg";
const std::string kURL2 = "http://mirror.example.org/sets.cfg";

// The template is expected beside the test binaries, and the Prepare fixture reads it at
// construction, so a missing template breaks every Prepare test.
std::filesystem::path templatePath() {
  return test::BinDir() / "Launcher.template.exe";
}

// Turns a hex string into raw bytes, two digits per byte; an odd trailing digit would be read
// alone.
std::string raw(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// A hand-made trailer: payload, length field, digest of `digestOf` and magic.
std::string trailer(std::string_view payload,
                    std::string_view magic,
                    std::int64_t n = -1,
                    std::string_view digestOf = {}) {
  std::string out(payload);
  // A negative n means the real payload size; an explicit n writes a forged length field for the
  // corrupt cases.
  const auto len = static_cast<std::uint32_t>(n < 0 ? payload.size() : n);
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((len >> (8 * i)) & 0xff);
  // A default string_view has a null data pointer, so the digest covers the payload unless the
  // caller names other bytes to hash. That is how the "digest" case signs one payload and ships
  // another.
  out += raw(SHA256Hex(digestOf.data() ? digestOf : payload));
  out += magic;
  return out;
}

Result<LauncherTrailer> read(const std::string& bytes) {
  BytesReaderAt in(bytes);
  return readLauncherTrailer(in, static_cast<std::int64_t>(bytes.size()));
}

TEST(LauncherTrailer, NoTrailer) {
  // Too short, no magic, and a tail that matches no known magic all read as "no trailer" rather
  // than an error, with contentEnd at the full size.
  for (std::string bytes : {std::string("MZ short"), std::string(200, 'x'),
                            std::string(100, 'x') + "TORVALEMPHIRACFG4"}) {
    auto t = read(bytes);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->urls.empty());
    EXPECT_FALSE(t->httpFallback);
    EXPECT_EQ(t->contentEnd, static_cast<std::int64_t>(bytes.size()));
  }
}

TEST(LauncherTrailer, Versions) {
  const std::string exe = "MZ" + std::string(300, 'e');
  // Version 1 is the bare address, so the flag stays false and contentEnd stops where the trailer
  // begins.
  auto v1 = read(exe + trailer(kURL1, kTrailerMagicV1));
  ASSERT_TRUE(v1) << v1.error().message();
  EXPECT_EQ(v1->urls, std::vector<std::string>{kURL1});
  EXPECT_FALSE(v1->httpFallback) << "version 1 has no flag";
  EXPECT_EQ(v1->contentEnd, static_cast<std::int64_t>(exe.size()));

  // In version 2 the first payload byte is the HTTP fallback flag: here 0x01 sets it, and the rest
  // is one address.
  auto v2 = read(exe + trailer("\x01" + kURL1, kTrailerMagicV2));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->urls, std::vector<std::string>{kURL1});
  EXPECT_TRUE(v2->httpFallback);

  // Version 3 keeps the flag byte and splits the rest on newlines into several addresses.
  auto v3 = read(exe + trailer(std::string(1, '\0') + kURL1 + "\n" + kURL2, kTrailerMagicV3));
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->urls, (std::vector<std::string>{kURL1, kURL2}));
  EXPECT_FALSE(v3->httpFallback);

  // Under the version 2 magic the newline stays inside one address, which is refused with a
  // message other than the corrupt-trailer text.
  auto lf = read(exe + trailer(std::string(1, '\0') + kURL1 + "\n" + kURL2, kTrailerMagicV2));
  ASSERT_FALSE(lf) << "version 2 is one address, never split";
  EXPECT_NE(lf.error().message(), kCorruptTrailerText);
}

TEST(LauncherTrailer, Corrupt) {
  const std::string exe(100, 'e');
  const std::string p2 = std::string(1, '\0') + kURL1;
  std::string changed = p2;
  changed[5] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length 0", exe + trailer(p2, kTrailerMagicV2, 0)},
      {"v2 over 8193", exe + trailer(std::string(8194, 'a'), kTrailerMagicV2)},
      {"v1 over 8193", exe + trailer(std::string(8194, 'a'), kTrailerMagicV1)},
      {"v3 over 1 MiB", exe + trailer(std::string(1048577, 'a'), kTrailerMagicV3)},
      {"before the start", trailer(p2, kTrailerMagicV2, 5000)},
      {"digest", exe + trailer(changed, kTrailerMagicV2, -1, p2)},
      {"flag 2", exe + trailer("\x02" + kURL1, kTrailerMagicV2)},
      {"flag 2 v3", exe + trailer("\x02" + kURL1, kTrailerMagicV3)},
      {"v2 length 1", exe + trailer(std::string(1, '\0'), kTrailerMagicV2)},
      {"v3 length 1", exe + trailer(std::string(1, '\x01'), kTrailerMagicV3)},
  };
  for (const auto& c : cases) {
    auto t = read(c.bytes);
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error().message(), kCorruptTrailerText) << c.name;
  }
}

TEST(LauncherTrailer, BootstrapOfTemplateAndLauncher) {
  test::TempDir dir;
  // The unfilled template carries no trailer and gets its own message, and a missing file is
  // simply an error.
  auto r = ReadLauncherBootstrap(templatePath());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kTemplateBootstrapText);
  EXPECT_FALSE(ReadLauncherBootstrap(dir / "missing.exe"));

  // Spaces around the address in the payload must be trimmed by the bootstrap reader.
  test::WriteFile(dir / "a.exe",
                  std::string(64, 'e') + trailer("\x01  " + kURL1 + " ", kTrailerMagicV2));
  auto b = ReadLauncherBootstrap(dir / "a.exe");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->urls, std::vector<std::string>{kURL1}) << "addresses come back trimmed";
  EXPECT_TRUE(b->httpFallback);
}

class Prepare : public testing::Test {
 protected:
  Status prepare(const std::vector<std::string>& urls,
                 bool fallback = false,
                 std::filesystem::path from = {}) {
    // An empty source means the shared template. "7" is the version stamp, and the last argument
    // is a path the output must not equal (see Refusals).
    return PrepareLauncherWithSettingsURLs(from.empty() ? templatePath() : from, out_, urls,
                                           fallback, "7", "");
  }
  std::string tail(std::size_t n) {
    std::string b = test::ReadFile(out_);
    return b.substr(b.size() - n);
  }
  test::TempDir dir_;
  std::filesystem::path out_ = dir_ / "Kestrune.exe";
  std::string template_ = test::ReadFile(templatePath());
};

TEST_F(Prepare, OneAddressWritesVersion2) {
  ASSERT_TRUE(prepare({" " + kURL1 + " "}));
  EXPECT_EQ(test::ReadFile(templatePath()), template_) << "the template is never changed";
  std::string built = test::ReadFile(out_);
  // One flag byte plus the address plus 53 fixed bytes (4 length, 32 digest, 17 magic). The spaces
  // passed in are trimmed before writing.
  EXPECT_EQ(built.size(), template_.size() + 1 + kURL1.size() + 53);
  EXPECT_EQ(tail(17), "TORVALEMPHIRACFG2");
  auto b = ReadLauncherBootstrap(out_);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->urls, std::vector<std::string>{kURL1});
  EXPECT_FALSE(b->httpFallback);
  auto v = ReadLauncherVersion(out_);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "7");
}

TEST_F(Prepare, TwoAddressesWriteVersion3AndReplaceTheOldTrailer) {
  ASSERT_TRUE(prepare({kURL1}));
  auto first = test::ReadFile(out_);
  auto again = dir_ / "Again.exe";
  // Built from an already prepared launcher, the old trailer must be cut off first, so the size
  // counts only the new version 3 trailer.
  ASSERT_TRUE(PrepareLauncherWithSettingsURLs(out_, again, {kURL1, kURL2}, true, "8", ""));
  std::string built = test::ReadFile(again);
  EXPECT_EQ(built.size(), template_.size() + 1 + kURL1.size() + 1 + kURL2.size() + 53)
      << "exactly one trailer";
  EXPECT_EQ(built.substr(built.size() - 17), "TORVALEMPHIRACFG3");
  auto b = ReadLauncherBootstrap(again);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->urls, (std::vector<std::string>{kURL1, kURL2}));
  EXPECT_TRUE(b->httpFallback);
}

TEST_F(Prepare, TemplateWithoutVersion3Magic) {
  std::string old = template_;
  const std::string magic = "TORVALEMPHIRACFG3";
  // Changes the last character of every copy of the version 3 magic, so the template looks like
  // one that predates multiple addresses. Searching again from p finds no more matches at that
  // spot, because that copy no longer matches.
  for (auto p = old.find(magic); p != std::string::npos; p = old.find(magic, p))
    old[p + 16] = '9';
  auto oldTemplate = dir_ / "old.template.exe";
  test::WriteFile(oldTemplate, old);
  auto r = prepare({kURL1, kURL2}, false, oldTemplate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoMultiURLTemplateText);
  // The refusal must come before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(out_)) << "refused before anything is written";
  EXPECT_TRUE(prepare({kURL1}, false, oldTemplate)) << "one address still works";
}

TEST_F(Prepare, Refusals) {
  // Same file as the source, spelled in capitals; the launcher must treat it as the template
  // itself and refuse.
  auto upper = PathFromText(PathText(dir_.path()) + "\\LAUNCHER.TEMPLATE.EXE");
  test::WriteFile(dir_ / "Launcher.template.exe", template_);
  auto r = PrepareLauncherWithSettingsURLs(dir_ / "Launcher.template.exe", upper, {kURL1}, false,
                                           "1", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "выберите отдельный выходной Launcher.exe, чтобы сохранить шаблон");

  // An output equal to the last argument is refused with the PNG message.
  r = PrepareLauncherWithSettingsURLs(templatePath(), out_, {kURL1}, false, "1", PathText(out_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "готовый EXE не должен заменять исходную картинку PNG");

  // A non-HTTP scheme and a version containing a space are both refused, and neither leaves an
  // output file.
  r = prepare({"ftp://example.com/sets.cfg"});
  EXPECT_FALSE(r);
  r = PrepareLauncherWithSettingsURLs(templatePath(), out_, {kURL1}, false, "1 2", "");
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(out_));

  test::WriteFile(dir_ / "text.exe", "not an executable at all");
  r = prepare({kURL1}, false, dir_ / "text.exe");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("ожидается Windows EXE: ")) << r.error().message();
}

TEST_F(Prepare, SizeLimit) {
  auto big = dir_ / "big.exe";
  std::string image = template_;
  // Pads the template with zeros to exactly kMaxTemplateBytes; one more byte must be refused.
  image.resize(static_cast<std::size_t>(kMaxTemplateBytes), '\0');
  test::WriteFile(big, image);
  EXPECT_TRUE(prepare({kURL1}, false, big)) << "exactly 64 MiB is accepted";
  image.push_back('\0');
  test::WriteFile(big, image);
  auto r = prepare({kURL1}, false, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "шаблон превышает 64 МБ");
}

// A signed launcher ends with a certificate table that the security data
// directory points at, after zero padding to 8 bytes.
std::string signLike(std::string image) {
  // Mimics signing: zero padding to an 8-byte boundary, then a 32-byte certificate table (an
  // 8-byte header and 24 filler bytes). The security data directory entry is then pointed at the
  // table's offset and size.
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  EXPECT_TRUE(pe);
  while (image.size() % 8)
    image.push_back('\0');
  const auto at = static_cast<std::uint32_t>(image.size());
  std::string cert = std::string("\x20\x00\x00\x00\x00\x02\x02\x00", 8) + std::string(24, 'c');
  image += cert;
  // Data directories start 112 bytes into a PE32+ optional header; entry 4 is the certificate
  // table, 8 bytes per entry.
  const std::size_t dir = pe->OptionalHeaderOffset + 112 + 8 * 4;
  for (int i = 0; i < 4; ++i) {
    image[dir + i] = static_cast<char>((at >> (8 * i)) & 0xff);
    image[dir + 4 + i] = static_cast<char>((cert.size() >> (8 * i)) & 0xff);
  }
  return image;
}

TEST_F(Prepare, SignedLauncherKeepsItsTrailerReadable) {
  ASSERT_TRUE(prepare({kURL1, kURL2}, true));
  std::string built = test::ReadFile(out_);
  // If the built size were already a multiple of 8, no padding would be added and the test would
  // miss that path.
  ASSERT_NE(built.size() % 8, 0u) << "the test needs padding before the table";
  auto signedExe = dir_ / "signed.exe";
  test::WriteFile(signedExe, signLike(built));
  // The trailer must still be found although the padding and certificate table now follow it.
  auto b = ReadLauncherBootstrap(signedExe);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->urls, (std::vector<std::string>{kURL1, kURL2}));

  // Rebuilding from a signed launcher drops the signature it would break.
  auto rebuilt = dir_ / "rebuilt.exe";
  ASSERT_TRUE(PrepareLauncherWithSettingsURLs(signedExe, rebuilt, {kURL2}, false, "9", ""));
  std::string r = test::ReadFile(rebuilt);
  EXPECT_EQ(r.substr(r.size() - 17), "TORVALEMPHIRACFG2");
  // Both builds start from the same template. The new trailer has one address instead of two, so
  // the size drops by kURL1 and its newline, and the padding and table are gone.
  EXPECT_EQ(r.size(), built.size() - (kURL1.size() + 1)) << "one trailer, no table";
  BytesReaderAt in(r);
  auto pe = ParsePE(in);
  ASSERT_TRUE(pe);
  // The rebuilt image clears the security directory entry, so no stale signature is referenced.
  EXPECT_EQ(pe->DataDirectories[4].VirtualAddress, 0u);
  EXPECT_EQ(pe->DataDirectories[4].Size, 0u);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Two freshly generated public keys, so each run uses different key bytes.
std::vector<PublicKey> twoKeys() {
  std::vector<PublicKey> keys;
  for (int i = 0; i < 2; ++i) {
    auto k = GenerateSigningKey();
    EXPECT_TRUE(k);
    keys.push_back(k->Public());
  }
  return keys;
}

// Launchers in the field read only the trailer at the very end: with keys
// those bytes are exactly what a build without keys ends with, so an old
// launcher (and an old self-update check of a new one) reads the same
// addresses and flag; the keys come back only to a reader that knows them.
TEST_F(Prepare, KeysSitBeforeTheTrailerThatOldReadersSee) {
  const auto keys = twoKeys();
  auto plain = dir_ / "Plain.exe";
  ASSERT_TRUE(
      PrepareLauncherWithSettingsURLs(templatePath(), plain, {kURL1, kURL2}, true, "7", ""));
  ASSERT_TRUE(
      PrepareLauncherWithSettingsURLs(templatePath(), out_, {kURL1, kURL2}, true, "7", "", keys));
  const std::string a = test::ReadFile(plain), b = test::ReadFile(out_);
  // Both builds end with the same address trailer; the key build adds one record per key plus 53
  // fixed bytes before it.
  const std::size_t trailerSize = 1 + kURL1.size() + 1 + kURL2.size() + 53;
  const std::size_t keySize = 2 * kPublicKeyRecordBytes + 53;
  ASSERT_EQ(b.size(), a.size() + keySize);
  EXPECT_EQ(b.substr(b.size() - trailerSize), a.substr(a.size() - trailerSize));
  EXPECT_EQ(b.substr(0, a.size() - trailerSize), a.substr(0, a.size() - trailerSize));
  // The key block's magic ends exactly where the address trailer starts.
  EXPECT_EQ(b.substr(a.size() - trailerSize + keySize - 17, 17), "TORVALEMPHIRAKEY1");

  auto withKeys = ReadLauncherBootstrap(out_);
  ASSERT_TRUE(withKeys);
  EXPECT_EQ(withKeys->keys, keys);
  EXPECT_EQ(withKeys->urls, (std::vector<std::string>{kURL1, kURL2}));
  auto without = ReadLauncherBootstrap(plain);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->keys.empty());

  // Rebuilt from a launcher with keys, the old record goes with the old
  // trailer: the result is byte for byte the build without keys.
  auto rebuilt = dir_ / "Rebuilt.exe";
  // Rebuilding without keys strips the key record along with the old trailer, so no bytes of
  // either remain.
  ASSERT_TRUE(PrepareLauncherWithSettingsURLs(out_, rebuilt, {kURL1, kURL2}, true, "7", ""));
  EXPECT_EQ(test::ReadFile(rebuilt), a);

  // A third key, a repeat of the first, must make the build fail without writing a file.
  auto three = keys;
  three.push_back(keys[0]);
  EXPECT_FALSE(PrepareLauncherWithSettingsURLs(templatePath(), dir_ / "Three.exe", {kURL1}, false,
                                               "7", "", three));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Three.exe"));
}

TEST(LauncherTrailer, DamagedKeyRecordIsCorrupt) {
  const auto keys = twoKeys();
  const std::string exe = "MZ" + std::string(300, 'e');
  const std::string urls = trailer(std::string(1, '\0') + kURL1, kTrailerMagicV2);
  const std::string records = keys[0].Record() + keys[1].Record();
  // The key block sits between the executable bytes and the address trailer, and contentEnd must
  // land before both.
  auto good = read(exe + trailer(records, kTrailerKeysMagic) + urls);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->keys, keys);
  EXPECT_EQ(good->contentEnd, static_cast<std::int64_t>(exe.size()));

  std::string flipped = records;
  // One changed bit in the records, with the digest taken over the unchanged records, so the
  // digest check must reject it.
  flipped[20] ^= 1;
  // A digest mismatch, a length that is not a whole number of records, a third record, and
  // replaced leading bytes with a truncated body must each make the whole read fail as corrupt,
  // not merely drop the keys.
  for (std::string bad : {trailer(flipped, kTrailerKeysMagic, -1, records),
                          trailer(records.substr(1), kTrailerKeysMagic),
                          trailer(records + keys[0].Record(), kTrailerKeysMagic),
                          trailer("Xd" + records.substr(2, 40), kTrailerKeysMagic)}) {
    auto r = read(exe + bad + urls);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kCorruptTrailerText);
  }
}

}  // namespace
}  // namespace kestrune
