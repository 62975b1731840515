/*
 * Checks the launcher's version slot, a 110-byte block in the template's .rdata section that holds
 * a release string between marker texts. The helpers find the slot's file offset through the PE
 * section table. readVersion goes through a temporary file, so the path-based reader is exercised.
 * The tests cover the slot's byte layout and parsing, which version strings are valid, PE parsing
 * of the built template and of damaged copies, in-place stamping that touches only the slot,
 * refusal of other programs, and the stamp command end to end.
 */
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/files.h"
#include "core/platform/pe_file.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Our own launcher template, which links the slot and record.
constexpr const char* kStub = "Launcher.template.exe";

// Reads the built template again on each call, so every test starts from an unstamped copy.
std::string stubImage() {
  return test::ReadFile(test::BinDir() / kStub);
}

// The file offset and the raw data of the first section called `name`.
struct SectionBytes {
  // Stays -1, with empty data, when the image does not parse, has no such section, or its section
  // data cannot be read.
  std::int64_t offset = -1;
  std::string data;
};
// Parses the image from memory and stops at the first section whose name matches; any parse or
// read failure returns the default value.
SectionBytes section(const std::string& image, std::string_view name) {
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  if (!pe)
    return {};
  for (const auto& s : pe->Sections) {
    if (s.Name != name)
      continue;
    auto d = ReadSectionData(in, s);
    if (!d)
      return {};
    return {s.PointerToRawData, *d};
  }
  return {};
}

// Searches .rdata for the first 26 bytes that the builder produces for version 1, which run up to
// the NUL after the end text, so the padding and the end marker are not part of the pattern. The
// result is the section's raw-data file pointer plus the match position, or -1 when nothing
// matches, which includes a missing .rdata.
std::int64_t slotOffset(const std::string& image) {
  auto rdata = section(image, ".rdata");
  auto slot = launcherVersionSlot("1");
  auto p = rdata.data.find(std::string_view(slot).substr(0, 26));  // marker, "1", end text
  return p == std::string::npos ? -1 : rdata.offset + static_cast<std::int64_t>(p);
}

// ReadLauncherVersion takes a path rather than bytes, so the image is first written to a temporary
// Launcher.exe.
Result<std::string> readVersion(const std::string& image) {
  test::TempDir dir;
  test::WriteFile(dir / "Launcher.exe", image);
  return ReadLauncherVersion(dir / "Launcher.exe");
}

TEST(VersionSlot, LayoutOfVersionOne) {
  // Layout for version 1: NUL, the 11-byte release marker, the version, the 12-byte end text, NUL,
  // space padding, NUL, the end marker and a final NUL, 1+24+1+63+1+19+1 = 110 bytes.
  std::string want;
  want += '\0';
  want += "RH_RELEASE:1:END_RELEASE";
  want += '\0';
  want += std::string(63, ' ');
  want += '\0';
  want += "RH_VERSION_SLOT_END";
  want += '\0';
  ASSERT_EQ(want.size(), 110u);
  EXPECT_EQ(launcherVersionSlot("1"), want);
  // With the longest allowed version, 64 characters, the version fills offsets 12 to 75, the end
  // text and its NUL take 76 to 88, and no padding is left. The NUL before the end marker
  // therefore stays at 89 for every length: version 1 gets 64 − 1 = 63 spaces.
  std::string longest(64, 'v');
  auto slot = launcherVersionSlot(longest);
  EXPECT_EQ(slot.substr(12, 64), longest);
  EXPECT_EQ(slot.substr(76, 13), std::string(":END_RELEASE\0", 13)) << "ends exactly at offset 89";
  EXPECT_EQ(slot.substr(89), std::string("\0RH_VERSION_SLOT_END\0", 21));
}

TEST(VersionSlot, VersionFromStamp) {
  // A version comes back only when the leading NUL, the release marker, a non-empty valid version,
  // the end text and the NUL after it are all present; each broken form below yields an empty
  // string, not an error.
  EXPECT_EQ(versionFromStamp(launcherVersionSlot("1.2.3-beta_4")), "1.2.3-beta_4");
  EXPECT_EQ(versionFromStamp(launcherVersionSlot(std::string(64, 'Z'))), std::string(64, 'Z'));
  std::string spaced = launcherVersionSlot("1 2");
  EXPECT_EQ(versionFromStamp(spaced), "") << "a version with a space is no version";
  EXPECT_EQ(versionFromStamp(std::string("\0RH_RELEASE:", 12)), "");
  EXPECT_EQ(versionFromStamp(std::string("RH_RELEASE:1:END_RELEASE\0", 25)), "");
  EXPECT_EQ(versionFromStamp(std::string("\0RH_RELEASE::END_RELEASE\0", 25)), "");
  EXPECT_EQ(versionFromStamp(std::string("\0RH_RELEASE:2:END_RELEASE", 25)), "")
      << "no NUL after the end text";
  EXPECT_EQ(versionFromStamp(""), "");
}

TEST(VersionSlot, ValidVersions) {
  // The accepted cases use ASCII letters, digits, dot, underscore and hyphen, up to 64 bytes. The
  // refused ones cover an empty string, 65 bytes, a space, a slash, Cyrillic letters, an embedded
  // NUL and a plus sign.
  for (std::string v : {std::string("1"), std::string("1.2.3-beta_4"), std::string(64, 'a'),
                        std::string("AZaz09._-")}) {
    EXPECT_TRUE(validLauncherVersion(v)) << v;
  }
  for (std::string v : {std::string(), std::string(65, 'a'), std::string("1 2"), std::string("1/2"),
                        std::string("версия"), std::string("1\0", 2), std::string("v+1")}) {
    EXPECT_FALSE(validLauncherVersion(v)) << v;
  }
}

TEST(ParsePE, ReadsOurOwnBuild) {
  // The real template must parse as a PE32+ AMD64 image with 16 data directories, hold both .rdata
  // and the .kbuild record, and its record must name the launcher's program path.
  std::string image = stubImage();
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  ASSERT_TRUE(pe) << pe.error().message();
  EXPECT_EQ(pe->Machine, kMachineAMD64);
  EXPECT_TRUE(pe->PE32Plus);
  EXPECT_EQ(pe->DataDirectories.size(), 16u);
  bool rdata = false, record = false;
  for (const auto& s : pe->Sections) {
    rdata |= s.Name == ".rdata";
    record |= s.Name == ".kbuild";
  }
  EXPECT_TRUE(rdata);
  EXPECT_TRUE(record);
  auto path = readBuildRecord(in);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "torvalemphira/cmd/launcher");

  // The same through a file.
  auto fin = FileReaderAt::Open(test::BinDir() / kStub);
  ASSERT_TRUE(fin) << fin.error().message();
  auto fpe = ParsePE(*fin);
  ASSERT_TRUE(fpe) << fpe.error().message();
  EXPECT_EQ(fpe->Sections.size(), pe->Sections.size());
}

TEST(ParsePE, RefusesHostileFiles) {
  std::string image = stubImage();
  BytesReaderAt ok(image);
  auto pe = ParsePE(ok);
  ASSERT_TRUE(pe);
  // Reads e_lfanew, the PE header's file offset, from 0x3c as little-endian, combining only its
  // low 16 bits.
  const std::size_t peAt =
      static_cast<unsigned char>(image[0x3c]) | static_cast<unsigned char>(image[0x3d]) << 8;

  // Overwrites four bytes in place with v, least significant byte first.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      s[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::vector<std::pair<std::string, std::string>> cases;
  cases.emplace_back("empty", "");
  cases.emplace_back("only MZ", "MZ");
  // peAt + 10 cuts the file inside the 20-byte COFF header that follows the 4-byte PE signature.
  cases.emplace_back("truncated headers", image.substr(0, peAt + 10));
  // The template has at least two sections, .rdata and .kbuild, so 50 bytes cannot hold their two
  // 40-byte table entries.
  cases.emplace_back("truncated section table",
                     image.substr(0, static_cast<std::size_t>(pe->SectionTableOffset) + 50));
  std::string s = image;
  s[0] = 'X';
  cases.emplace_back("no MZ", s);
  s = image;
  put32(s, 0x3c, 0xfffffff0);
  cases.emplace_back("PE offset beyond the file", s);
  s = image;
  s[peAt] = 'X';
  cases.emplace_back("no PE signature", s);
  // NumberOfSections sits at peAt + 6, after the signature and the 2-byte machine field. 0xffff
  // sections need 65535 × 40 = 2,621,400 bytes of table, more than the at most 1 MiB the image is
  // cut to.
  s = image.substr(0, 1 << 20);
  s[peAt + 6] = static_cast<char>(0xff);
  s[peAt + 7] = static_cast<char>(0xff);
  cases.emplace_back("a section count whose table runs past the end", s);
  s = image;
  // peAt + 24 is the low byte of the optional header's magic; 0x07 there matches neither the PE32
  // nor the PE32+ value.
  s[peAt + 24] = 0x07;
  cases.emplace_back("unknown optional header", s);
  s = image;
  // Offset 108 in a PE32+ optional header is NumberOfRvaAndSizes; 0x7fffffff directories cannot
  // fit in the header.
  put32(s, static_cast<std::size_t>(pe->OptionalHeaderOffset) + 108, 0x7fffffff);
  cases.emplace_back("too many data directories", s);
  // Every damaged copy must fail to parse, and a failure message names the case that parsed.
  for (const auto& [name, bytes] : cases) {
    BytesReaderAt in(bytes);
    auto r = ParsePE(in);
    EXPECT_FALSE(r) << name;
  }

  // Section data outside the file is an error, not a short read.
  PESection beyond = pe->Sections[0];
  // Places the first section's raw data 16 bytes before the end of the image while keeping its
  // recorded raw size.
  beyond.PointerToRawData = static_cast<std::uint32_t>(image.size() - 16);
  EXPECT_FALSE(ReadSectionData(ok, beyond));
  beyond.PointerToRawData = 0;
  // A raw size of 0xffffffff starting at offset 0 is larger than the whole image.
  beyond.SizeOfRawData = 0xffffffff;
  EXPECT_FALSE(ReadSectionData(ok, beyond));
}

TEST(StampLauncherVersion, StampsOurBuildInPlace) {
  const std::string original = stubImage();
  // The unstamped template holds version 1, so the slot must be found and read back as 1.
  auto at = slotOffset(original);
  ASSERT_GE(at, 0) << "the build carries the slot with version 1 in .rdata";
  EXPECT_EQ(readVersion(original).value_or("<error>"), "1");

  std::string image = original;
  // Each version is stamped over the previous one in the same copy, going from 2 to a longer one,
  // to the 64-byte maximum and back to 1. The slot comparison then shows that a shorter version
  // leaves no trace of a longer one.
  for (std::string v :
       {std::string("2"), std::string("1.2.3-beta_4"), std::string(64, 'x'), std::string("1")}) {
    ASSERT_TRUE(stampLauncherVersion(image, v)) << v;
    ASSERT_EQ(image.size(), original.size());
    // The kVersionSlotSize bytes at the slot must equal a freshly built slot, while the file size
    // and every byte outside the slot stay as in the original.
    EXPECT_EQ(image.substr(static_cast<std::size_t>(at), kVersionSlotSize), launcherVersionSlot(v));
    // Nothing outside the slot changes.
    EXPECT_EQ(image.substr(0, static_cast<std::size_t>(at)),
              original.substr(0, static_cast<std::size_t>(at)));
    EXPECT_EQ(image.substr(static_cast<std::size_t>(at) + kVersionSlotSize),
              original.substr(static_cast<std::size_t>(at) + kVersionSlotSize));
    auto back = readVersion(image);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, v);
  }
}

TEST(StampLauncherVersion, RefusesInvalidVersionsAndChangesNothing) {
  // Each invalid version is refused with kVersionText, and the copy keeps every original byte.
  const std::string original = stubImage();
  for (std::string v : {std::string(), std::string(65, 'a'), std::string("1 2"), std::string("a/b"),
                        std::string("релиз")}) {
    std::string image = original;
    auto r = stampLauncherVersion(image, v);
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error().message(), kVersionText);
    EXPECT_TRUE(image == original) << v;
  }
}

TEST(StampLauncherVersion, RefusesExecutablesOfOtherPrograms) {
  // Another program's executable and text that is not a PE file both get kNotLauncherText.
  std::string cli = test::ReadFile(test::BinDir() / "kestrune-cli.exe");
  auto r = stampLauncherVersion(cli, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNotLauncherText);

  std::string notPE = "just some text";
  r = stampLauncherVersion(notPE, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNotLauncherText);

  // A record that names another program.
  std::string image = stubImage();
  auto record = section(image, ".kbuild");
  ASSERT_GE(record.offset, 0);
  // The program path follows the record magic and two further bytes; changing its last character
  // makes the record name another program, while the slot is left intact.
  std::size_t pathAt = static_cast<std::size_t>(record.offset) + kBuildRecordMagic.size() + 2;
  ASSERT_EQ(image.substr(pathAt, kLauncherProgramPath.size()), kLauncherProgramPath);
  image[pathAt + kLauncherProgramPath.size() - 1] = 'X';
  std::string before = image;
  // Stamping and reading both refuse this image with kNotLauncherText, and the failed stamp leaves
  // the bytes unchanged.
  r = stampLauncherVersion(image, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNotLauncherText);
  EXPECT_TRUE(image == before);
  auto read = readVersion(image);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), kNotLauncherText);

  test::TempDir dir;
  // A missing file is reported as kNotFound, not as the not-a-launcher message.
  auto missing = ReadLauncherVersion(dir / "nothing.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(Errc::kNotFound)) << missing.error().message();
}

TEST(StampLauncherVersion, SlotShapes) {
  const std::string original = stubImage();
  const auto at = static_cast<std::size_t>(slotOffset(original));
  auto rdata = section(original, ".rdata");
  // Requires .rdata larger than 0x2000 bytes, leaving room for the second slot placed below.
  ASSERT_GT(rdata.data.size(), 0x2000u);

  // A damaged end marker: no slot to stamp, but the version still reads.
  std::string image = original;
  // Offset 100 lies inside the end marker text, which spans offsets 90 to 108 of the slot. The
  // release marker, version and end text before it stay intact, so reading still gets 1 while
  // stamping finds no complete slot.
  image[at + 100] = 'x';
  auto r = stampLauncherVersion(image, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "шаблон не поддерживает выбор launcher_version; используйте новый Launcher.template.exe");
  EXPECT_EQ(readVersion(image).value_or("<error>"), "1");

  // A second complete slot elsewhere in .rdata, clear of the real one
  // wherever the linker put it.
  std::size_t second = static_cast<std::size_t>(rdata.offset) + 0x1000;
  // The ranges [second, second+size) and [at, at+size) overlap when each starts before the other
  // ends; in that case the copy moves to 0x100 bytes past the real slot's end.
  if (second + kVersionSlotSize > at && second < at + kVersionSlotSize)
    second = at + kVersionSlotSize + 0x100;
  ASSERT_TRUE(second + kVersionSlotSize <= at || second >= at + kVersionSlotSize);
  ASSERT_LE(second + kVersionSlotSize, static_cast<std::size_t>(rdata.offset) + rdata.data.size());
  image = original;
  image.replace(second, kVersionSlotSize, launcherVersionSlot("9"));
  // Two complete slots with different versions make stamping and reading each fail with its own
  // ambiguity message.
  r = stampLauncherVersion(image, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "неоднозначная запись версии EXE");
  auto read = readVersion(image);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "неоднозначная версия EXE");
  // Two copies of one version read as that version.
  image.replace(second, kVersionSlotSize, launcherVersionSlot("1"));
  EXPECT_EQ(readVersion(image).value_or("<error>"), "1");

  // The marker only as part of other text: no end text within 64 bytes.
  image = original;
  // Bytes 12 to 88, the version, end text, NUL and padding, all become 'v'. The release marker is
  // then followed by more than 64 version-like bytes and no end text, so reading reports a missing
  // version.
  image.replace(at + 12, 77, std::string(77, 'v'));
  read = readVersion(image);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "в EXE отсутствует версия; используйте новый Launcher.template.exe");
  // An invalid version in the slot: neither a version nor a slot.
  image = original;
  // A space as the first version byte makes the slot's text an invalid version, which the reader
  // and the stamper both refuse.
  image.replace(at + 12, 1, " ");
  EXPECT_FALSE(readVersion(image));
  EXPECT_FALSE(stampLauncherVersion(image, "2"));
}

TEST(StampLauncherVersion, StampedLauncherStillRunsAndReportsItsVersion) {
  test::TempDir dir;
  auto exe = dir / "Launcher.exe";
  std::string image = stubImage();
  // The copy is stamped in memory, written out and run with --version, and the program must print
  // the stamped value.
  ASSERT_TRUE(stampLauncherVersion(image, "3.1-rc_2"));
  test::WriteFile(exe, image);
  auto run = test::RunProgram(PathText(exe), {"--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find_first_of("\r\n")), "3.1-rc_2")
      << "the running program reads the slot from its own image";
}

class StampCommand : public testing::Test {
 protected:
  // Each test gets a fresh unstamped Launcher.exe in its own temporary directory.
  void SetUp() override {
    exe_ = dir_ / "Launcher.exe";
    test::WriteFile(exe_, stubImage());
  }
  // Cuts at the first CR or LF, so CRLF and LF output compare the same.
  static std::string firstLine(const std::string& s) {
    return s.substr(0, s.find_first_of("\r\n"));
  }
  test::TempDir dir_;
  std::filesystem::path exe_;
};

TEST_F(StampCommand, WritesAndReadsTheVersion) {
  // With --read the command prints the version; without it, the command takes the path and the new
  // version.
  auto read = test::RunProgram("kestrune-cli.exe", {"stamp", "--read", PathText(exe_)});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(firstLine(read.out), "1");

  // The size is recorded to check that stamping rewrites the file in place at the same length.
  auto size = std::filesystem::file_size(exe_);
  auto stamp = test::RunProgram("kestrune-cli.exe", {"stamp", PathText(exe_), "2.0"});
  ASSERT_EQ(stamp.exit_code, 0) << stamp.err;
  EXPECT_EQ(std::filesystem::file_size(exe_), size);
  read = test::RunProgram("kestrune-cli.exe", {"stamp", "--read", PathText(exe_)});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(firstLine(read.out), "2.0");
  // After stamping, Launcher.exe must be the only file left in the directory.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename(), "Launcher.exe") << "no temporary is left behind";
  }

  auto run = test::RunProgram(PathText(exe_), {"--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(firstLine(run.out), "2.0");
}

TEST_F(StampCommand, ReportsErrorsAndKeepsTheFile) {
  const std::string before = test::ReadFile(exe_);
  auto bad = test::RunProgram("kestrune-cli.exe", {"stamp", PathText(exe_), "1 2"});
  // A refused version gives exit code 1 with kVersionText as the first stderr line, and the file
  // keeps its exact bytes.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(firstLine(bad.err), kVersionText);
  EXPECT_TRUE(test::ReadFile(exe_) == before);

  auto other =
      test::RunProgram("kestrune-cli.exe",
                       {"stamp", "--read", PathText(test::BinDir() / "kestrune-test-helper.exe")});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(firstLine(other.err), kNotLauncherText);

  // A stamp without a version, or a read without a path, is a usage error with exit code 2.
  EXPECT_EQ(test::RunProgram("kestrune-cli.exe", {"stamp", PathText(exe_)}).exit_code, 2);
  EXPECT_EQ(test::RunProgram("kestrune-cli.exe", {"stamp", "--read"}).exit_code, 2);
}

}  // namespace
}  // namespace kestrune
