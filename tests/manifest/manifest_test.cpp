/*
 * Checks the link.csv manifest reader and writer. SaveManifest sorts entries by path and writes a
 * fixed column order. ReadManifest parses text or a Reader stream, finds columns by header name,
 * normalises values, and refuses a list with the message of the first failing check. LoadManifest
 * adds file-level handling: missing files and a byte limit. The tests cover the round trip, the
 * exact output, parsing rules, a table of rejected lists, value and time edges, entry and byte
 * limits, and stream errors.
 */
#include <gtest/gtest.h>

#include "core/base/cancel.h"
#include "core/platform/safe_paths.h"
#include "core/update/manifest.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// The full header the reader knows, without the two chunk-index columns the writer appends last.
const std::string kHeader =
    "relativePath,hash,size,archiveSize,lastUpdateFile,force,sha256,archive,archiveHash,"
    "compression\n";
// Two different 64-character hex strings of SHA-256 length; entry() puts kSHA in SHA256 and kSHA2
// in ArchiveHash.
const std::string kSHA(64, 'a');
const std::string kSHA2(64, 'b');

// Fills every optional field, so tests clear the ones they need empty.
Entry entry(std::string path, Timestamp modified = {}) {
  Entry e;
  e.Path = std::move(path);
  e.Hash = "0123456789abcdef";
  e.Size = 10;
  e.ArchiveSize = 20;
  e.Modified = modified;
  e.Force = true;
  e.SHA256 = kSHA;
  e.Archive = e.Path + ".zip";
  e.ArchiveHash = kSHA2;
  e.CompressionLevel = 6;
  return e;
}

// A minimal valid record for the six required columns.
std::string row(std::string_view path,
                std::string_view size = "1",
                std::string_view hash = "0123456789abcdef") {
  // Fields in order: path, hash, size, archive size 5, an empty modification time and force 1,
  // matching kShortHeader.
  return std::string(path) + "," + std::string(hash) + "," + std::string(size) + ",5,,1\n";
}
const std::string kShortHeader = "relativePath,hash,size,archiveSize,lastUpdateFile,force\n";

// Returns "<no error>" when the list parses, so a comparison with an expected message fails with
// readable output.
std::string errorOf(std::string_view csv) {
  auto r = ReadManifest(csv);
  if (r)
    return "<no error>";
  return r.error().message();
}

TEST(ManifestRoundTrip, SavedListReadsBackIdenticalInPathOrder) {
  test::TempDir dir;
  // The paths exercise quoting and sorting: a leading space, a comma, Cyrillic text and nested
  // folders. The times cover half a second, 1 ns, 1 ns before the epoch, the zero time point and
  // the last second of year 9999.
  std::vector<Entry> entries = {
      entry("system/L2.exe", Timestamp::FromUnix(1714558830, 500'000'000)),
      entry("Система/Файл данных.dat", Timestamp::FromUnix(1714558830, 1)),
      entry(" leading space.txt", Timestamp::FromUnix(1714558830, 999'999'999)),
      entry("comma,in name.txt",
            Timestamp::FromUnix(-1, 999'999'999)),  // 1969-12-31T23:59:59.999999999Z
      entry("a/b/c.txt"),                           // the zero time point
      entry("Z.txt", Timestamp::FromUnix(253402300799, 123'456'789)),  // 9999-12-31T23:59:59
  };
  // Cleared columns must read back as cleared, with -1 meaning no compression level, while 0 and 9
  // are kept as real levels.
  entries[1].SHA256.clear();
  entries[1].ArchiveHash.clear();
  entries[1].Archive.clear();
  entries[1].CompressionLevel = -1;
  entries[2].Force = false;
  entries[3].CompressionLevel = 0;
  entries[4].Size = 0;
  entries[5].CompressionLevel = 9;
  // Only this entry carries chunk-index fields, which must also survive the round trip.
  entries[0].ChunkIndex = "indexes/aa/" + kSHA + ".idx";
  entries[0].ChunkIndexHash = kSHA;

  std::vector<Entry> expected = entries;
  // Byte order puts the leading space first, then Z.txt, a/b/c.txt, the comma name and
  // system/L2.exe. The Cyrillic path comes last because its UTF-8 lead byte 0xD0 is above every
  // ASCII letter.
  std::sort(expected.begin(), expected.end(),
            [](const Entry& a, const Entry& b) { return a.Path < b.Path; });

  auto path = dir / "patch/link.csv";
  ASSERT_TRUE(SaveManifest(path, entries));
  EXPECT_EQ(entries, expected) << "SaveManifest sorts the caller's list in place";
  auto back = LoadManifest(path);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*back)[i], expected[i]) << expected[i].Path;
    // Nanoseconds are compared directly too, so values such as 1 ns and 999,999,999 ns must
    // survive the text form exactly.
    EXPECT_EQ((*back)[i].Modified.Nanos(), expected[i].Modified.Nanos());
  }
}

TEST(ManifestWriter, WritesTheExactFormat) {
  std::vector<Entry> entries = {entry("b.txt", Timestamp::FromUnix(1714558830, 500'000'000)),
                                entry("a \"q\".txt", Timestamp::FromUnix(1714558830, 0))};
  entries[0].Force = false;
  entries[0].SHA256.clear();
  entries[0].ArchiveHash.clear();
  entries[0].Archive.clear();
  entries[0].CompressionLevel = -1;
  // Starting with byte 0x09, this path sorts before b.txt and so comes first in the file.
  entries[1].Path = "\t tab.txt";
  entries[1].Archive = "\\.";
  entries[1].ChunkIndex = "indexes/bb/" + kSHA2 + ".idx";
  entries[1].ChunkIndexHash = kSHA2;
  test::TempDir dir;
  ASSERT_TRUE(SaveManifest(dir / "link.csv", entries));
  // The chunk index's two columns come last, so a reader that finds
  // columns by position up to "compression" still reads the list.
  const std::string header =
      "relativePath,hash,size,archiveSize,lastUpdateFile,force,sha256,archive,archiveHash,"
      "compression,chunkIndex,chunkIndexHash\n";
  // A zero fraction is dropped and trailing zeros are trimmed, giving 30Z and 30.5Z. The cleared
  // entry writes 0 for force and leaves the six columns after it empty. The tab-led path and the
  // archive name \. are written in quotes.
  EXPECT_EQ(test::ReadFile(dir / "link.csv"),
            header + "\"\t tab.txt\",0123456789abcdef,10,20,2024-05-01T10:20:30Z,1," + kSHA +
                ",\"\\.\"," + kSHA2 + ",6,indexes/bb/" + kSHA2 + ".idx," + kSHA2 + "\n" +
                "b.txt,0123456789abcdef,10,20,2024-05-01T10:20:30.5Z,0,,,,,,\n");
}

TEST(ManifestWriter, ReplacesAnExistingList) {
  test::TempDir dir;
  // An existing file with other content is replaced, not appended to.
  test::WriteFile(dir / "link.csv", "old");
  std::vector<Entry> entries = {entry("x.txt")};
  ASSERT_TRUE(SaveManifest(dir / "link.csv", entries));
  auto back = LoadManifest(dir / "link.csv");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, entries);
}

TEST(ManifestReader, ByteOrderMarkAndCRLFReadTheSame) {
  // The first row has an upper-case hash, compression level 3 and a fractional time; the second
  // has size 0, force 0 and empty optional columns.
  std::string plain = kHeader + "a.txt,0123456789ABCDEF,1,2,2024-05-01T10:20:30.5Z,1,,,,3\n" +
                      "b/c.txt,0123456789abcdef,0,1,,0,,,,\n";
  std::string crlf;
  for (char c : plain) {
    if (c == '\n')
      crlf += '\r';
    crlf += c;
  }
  auto a = ReadManifest(plain);
  // A UTF-8 byte order mark and CRLF line ends must give the same entries as the plain text.
  auto b = ReadManifest("\xEF\xBB\xBF" + crlf);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].Hash, "0123456789abcdef") << "hashes are stored in lower case";
  EXPECT_EQ((*a)[0].CompressionLevel, 3);
  EXPECT_EQ((*a)[0].Modified, Timestamp::FromUnix(1714558830, 500'000'000));
  EXPECT_TRUE((*a)[1].Modified.IsZero());
  EXPECT_FALSE((*a)[1].Force);
}

TEST(ManifestReader, FindsColumnsByNameInAnyOrder) {
  // Extra column, another order, a repeated column (the later wins), no
  // compression column, blank lines, and a quoted field that spans lines.
  std::string csv =
      "force,extra,hash,relativePath,size,archiveSize,lastUpdateFile,size,archive\n"
      "1,\"two\nlines\",0123456789abcdef,dir\\file.txt,999,7,,3,dir/file.txt.zip\n"
      "\n\r\n"
      "0,x,fedcba9876543210,other.txt,999,8,2024-01-02T03:04:05+02:00,0,\n";
  auto r = ReadManifest(csv);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  const Entry& a = (*r)[0];
  EXPECT_EQ(a.Path, "dir/file.txt") << "a backslash path is normalised";
  // size appears twice and the later column wins: 3 rather than 999 here, and 0 for the second
  // row.
  EXPECT_EQ(a.Size, 3);
  EXPECT_EQ(a.ArchiveSize, 7);
  EXPECT_EQ(a.Archive, "dir/file.txt.zip");
  EXPECT_EQ(a.CompressionLevel, -1);
  EXPECT_TRUE(a.SHA256.empty());
  const Entry& b = (*r)[1];
  EXPECT_EQ(b.Size, 0);
  EXPECT_EQ(b.CompressionLevel, -1);
  // 03:04:05 at +02:00 is 01:04:05 UTC, 1704157445 seconds after the epoch.
  EXPECT_EQ(b.Modified, Timestamp::FromUnix(1704157445, 0)) << "01:04:05Z";
}

TEST(ManifestReader, KeepsAnArchiveNameAsWritten) {
  // The archive column keeps its backslash, while relativePath gets forward slashes.
  auto r = ReadManifest(kHeader + "a.txt,0123456789abcdef,1,2,,1,,sub\\a.zip,,\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)[0].Archive, "sub\\a.zip");
}

TEST(ManifestReader, RecordNumbersCountRecordsNotLines) {
  std::string csv = kShortHeader + "\n" + "a.txt,0123456789abcdef,1,5,\"\n\n\",1\n" + "b.txt,1\n";
  EXPECT_EQ(errorOf(csv), "link.csv: число колонок в строке 3");
}

struct BadList {
  const char* name;
  std::string csv;
  std::string message;
};

class ManifestReaderRejects : public testing::TestWithParam<BadList> {};

TEST_P(ManifestReaderRejects, WithItsMessage) {
  // A failed check returns only an error, never a partial list.
  auto r = ReadManifest(GetParam().csv);
  ASSERT_FALSE(r) << "a list that fails validation yields no entries";
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// Takes the expected unsafe-path text from SafeRelative itself, so these cases follow its wording.
std::string unsafe(std::string_view path) {
  auto r = SafeRelative(path);
  return r ? "<safe>" : r.error().message();
}

// Missing columns are named relativePath first, then hash, and names match case-sensitively.
// Duplicates are found ignoring case, Cyrillic included, after backslashes become slashes, and the
// message names the later row. Sizes must fit a signed 64-bit value; 9223372036854775808 is one
// past it. Archive sizes must be above zero. A file that is also a folder is refused, naming the
// nested path in lower case. The last four cases pin down the order of checks: field count, path,
// duplicate, size, hash, force.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ManifestReaderRejects,
    testing::Values(
        BadList{"Empty", "", "link.csv: файл пуст"},
        BadList{"HeaderOnly", kHeader, "список файлов пуст; проверьте папку клиента и исключения"},
        BadList{"HeaderOnlyWithBlankLines", kHeader + "\n\r\n\n",
                "список файлов пуст; проверьте папку клиента и исключения"},
        BadList{"MissingForce", "relativePath,hash,size,archiveSize,lastUpdateFile\n",
                "link.csv: нет колонки force"},
        BadList{"MissingHashAndForce", "relativePath,size,archiveSize,lastUpdateFile\n",
                "link.csv: нет колонки hash"},
        BadList{"MissingPathIsFirst", "hash,size\n", "link.csv: нет колонки relativePath"},
        BadList{"ColumnNamesAreCaseSensitive",
                "relativepath,hash,size,archiveSize,lastUpdateFile,force\n",
                "link.csv: нет колонки relativePath"},
        BadList{"TooFewFields", kShortHeader + row("a.txt") + "b.txt,0123456789abcdef,1,5,\n",
                "link.csv: число колонок в строке 3"},
        BadList{"TooManyFields", kShortHeader + "a.txt,0123456789abcdef,1,5,,1,x\n",
                "link.csv: число колонок в строке 2"},
        BadList{"UnsafePath", kShortHeader + row("../evil.dll"), unsafe("../evil.dll")},
        BadList{"AbsolutePath", kShortHeader + row("C:\\Windows\\x.dll"),
                unsafe("C:\\Windows\\x.dll")},
        BadList{"DuplicateIgnoringCase", kShortHeader + row("System/L2.exe") + row("system/l2.exe"),
                "дублирующийся путь: system/l2.exe"},
        BadList{"DuplicateCyrillicIgnoringCase",
                kShortHeader + row("Данные/Файл.dat") + row("данные/файл.DAT"),
                "дублирующийся путь: данные/файл.DAT"},
        BadList{"DuplicateThroughBackslash", kShortHeader + row("a/b.txt") + row("A\\B.txt"),
                "дублирующийся путь: A/B.txt"},
        BadList{"NegativeSize", kShortHeader + row("a.txt", "-1"), "неверный размер: a.txt"},
        BadList{"TextSize", kShortHeader + row("a.txt", "12kb"), "неверный размер: a.txt"},
        BadList{"EmptySize", kShortHeader + row("a.txt", ""), "неверный размер: a.txt"},
        BadList{"SizeBeyond64Bits", kShortHeader + row("a.txt", "9223372036854775808"),
                "неверный размер: a.txt"},
        BadList{"ArchiveSizeZero", kShortHeader + "a.txt,0123456789abcdef,1,0,,1\n",
                "неверный размер архива: a.txt"},
        BadList{"HashOf15Digits", kShortHeader + row("a.txt", "1", "0123456789abcde"),
                "неверный xxHash64: a.txt"},
        BadList{"HashNotHex", kShortHeader + row("a.txt", "1", "0123456789abcdeg"),
                "неверный xxHash64: a.txt"},
        BadList{"SHA256Short",
                kHeader + "a.txt,0123456789abcdef,1,5,,1," + std::string(63, 'a') + ",,,\n",
                "неверный SHA-256"},
        BadList{"ArchiveHashBad",
                kHeader + "a.txt,0123456789abcdef,1,5,,1,,," + std::string(64, 'x') + ",\n",
                "неверный SHA-256 архива"},
        BadList{"ArchiveUnsafe", kHeader + "a.txt,0123456789abcdef,1,5,,1,,../a.zip,,\n",
                unsafe("../a.zip")},
        BadList{"ForceAsWord", kShortHeader + "a.txt,0123456789abcdef,1,5,,true\n",
                "force должен быть 0 или 1: a.txt"},
        BadList{"ForceEmpty", kShortHeader + "a.txt,0123456789abcdef,1,5,,\n",
                "force должен быть 0 или 1: a.txt"},
        BadList{"CompressionTen", kHeader + "a.txt,0123456789abcdef,1,5,,1,,,,10\n",
                "неверный уровень сжатия: a.txt"},
        BadList{"CompressionNegative", kHeader + "a.txt,0123456789abcdef,1,5,,1,,,,-1\n",
                "неверный уровень сжатия: a.txt"},
        BadList{"CompressionText", kHeader + "a.txt,0123456789abcdef,1,5,,1,,,,fast\n",
                "неверный уровень сжатия: a.txt"},
        BadList{"ChunkIndexHashShort",
                kShortHeader.substr(0, kShortHeader.size() - 1) + ",chunkIndex,chunkIndexHash\n" +
                    "a.txt,0123456789abcdef,1,5,,1,indexes/x.idx," + std::string(63, 'a') + "\n",
                "неверный SHA-256 индекса частей: a.txt"},
        BadList{"ChunkIndexUnsafe",
                kShortHeader.substr(0, kShortHeader.size() - 1) + ",chunkIndex\n" +
                    "a.txt,0123456789abcdef,1,5,,1,../x.idx\n",
                unsafe("../x.idx")},
        BadList{"FileThenFolder", kShortHeader + row("a") + row("a/b"),
                "конфликт файла и папки: a/b"},
        BadList{"FolderThenFileNamedInLowerCase",
                kShortHeader + row("Data/Sub/X.bin") + row("data/sub"),
                "конфликт файла и папки: data/sub/x.bin"},
        // The checks run in a fixed order: the earlier check names the fault.
        BadList{"DuplicateBeforeSize", kShortHeader + row("a.txt") + row("A.txt", "-1"),
                "дублирующийся путь: A.txt"},
        BadList{"SizeBeforeHash", kShortHeader + row("a.txt", "-1", "bad"),
                "неверный размер: a.txt"},
        BadList{"HashBeforeForce", kShortHeader + "a.txt,bad,1,5,,yes\n",
                "неверный xxHash64: a.txt"},
        BadList{"FieldCountBeforePath", kShortHeader + "../x,1\n",
                "link.csv: число колонок в строке 2"}),
    [](const testing::TestParamInfo<BadList>& info) { return std::string(info.param.name); });

// Paths that are not UTF-8 would be read lossily, so two different rows could
// name one file: the list is refused, naming the record and showing the bytes.
INSTANTIATE_TEST_SUITE_P(
    NotUTF8,
    ManifestReaderRejects,
    testing::Values(
        BadList{"InvalidByte", kShortHeader + row("ok.txt") + row("a\xff.txt"),
                "link.csv: строка 3: путь не в кодировке UTF-8: \"a\\xff.txt\""},
        BadList{"TwoRowsDifferingOnlyInInvalidBytes",
                kShortHeader + row("a\xfe.txt") + row("a\xfd.txt"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"a\\xfe.txt\""},
        BadList{"OverlongSlash",
                kShortHeader + row("a\xc0\xaf"
                                   "b"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"a\\xc0\\xafb\""},
        BadList{"OverlongThreeBytes", kShortHeader + row("\xe0\x80\xae.txt"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"\\xe0\\x80\\xae.txt\""},
        BadList{"EncodedSurrogate", kShortHeader + row("\xed\xa0\x80.txt"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"\\xed\\xa0\\x80.txt\""},
        BadList{"BeyondUnicode", kShortHeader + row("\xf4\x90\x80\x80.txt"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"\\xf4\\x90\\x80\\x80.txt\""},
        BadList{"CutCharacter", kShortHeader + row("\xd0"),
                "link.csv: строка 2: путь не в кодировке UTF-8: \"\\xd0\""},
        BadList{"ArchiveColumn", kHeader + "a.txt,0123456789abcdef,1,5,,1,,a\x80.zip,,\n",
                "link.csv: строка 2: путь не в кодировке UTF-8: \"a\\x80.zip\""},
        BadList{"ControlCharacter",
                kShortHeader + row("a\x01"
                                   "b.txt"),
                "небезопасный относительный путь \"a\\x01b.txt\""}),
    [](const testing::TestParamInfo<BadList>& info) { return std::string(info.param.name); });

TEST(ManifestReader, ValueEdges) {
  // Size 0 and the largest signed 64-bit value, 9223372036854775807, are both accepted.
  auto r =
      ReadManifest(kShortHeader + row("zero.txt", "0") + row("max.txt", "9223372036854775807"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)[0].Size, 0);
  EXPECT_EQ((*r)[1].Size, INT64_MAX);
  EXPECT_EQ((*r)[0].CompressionLevel, -1) << "no compression column";
}

TEST(ManifestReader, MalformedQuotingFailsWithTheParsersError) {
  // A quote inside an unquoted field, text after a closing quote and an unclosed quote all fail
  // with a message containing the quote wording.
  for (std::string csv : {kShortHeader + "a\"b.txt,0123456789abcdef,1,5,,1\n",
                          kShortHeader + "\"a.txt\"x,0123456789abcdef,1,5,,1\n",
                          kShortHeader + "\"a.txt,0123456789abcdef,1,5,,1\n"}) {
    auto r = ReadManifest(csv);
    ASSERT_FALSE(r) << csv;
    EXPECT_NE(r.error().message().find("кавычк"), std::string::npos) << r.error().message();
  }
  // A properly quoted field with a doubled quote inside is data, not an error.
  auto ok = ReadManifest(kHeader + "a.txt,0123456789abcdef,1,5,,1,,\"x\"\"y\",,\n");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(), unsafe("x\"y"))
      << "the archive name with a quote reaches SafeRelative";
}

TEST(ManifestReader, ModificationTimes) {
  struct Case {
    std::string text;
    Timestamp want;
  } cases[] = {
      {"2024-05-01T10:20:30.5Z", Timestamp::FromUnix(1714558830, 500'000'000)},
      {"2024-05-01T10:20:30.000000001Z", Timestamp::FromUnix(1714558830, 1)},
      {"2024-05-01T12:20:30.25+02:00", Timestamp::FromUnix(1714558830, 250'000'000)},
      {"2024-05-01T07:50:30-02:30", Timestamp::FromUnix(1714558830, 0)},
      {"2024-02-29T00:00:00Z", Timestamp::FromUnix(1709164800, 0)},
      {"0001-01-01T00:00:00Z", Timestamp()},
      {"", Timestamp()},
      {"yesterday", Timestamp()},
      {"2023-02-29T00:00:00Z", Timestamp()},             // no such day
      {"2024-05-01T10:20:60Z", Timestamp()},             // no leap seconds
      {"2024-05-01 10:20:30Z", Timestamp()},             // a blank instead of T
      {"2024-05-01T10:20:30", Timestamp()},              // no zone
      {"2024-05-01T10:20:30.Z", Timestamp()},            // an empty fraction
      {"2024-05-01T10:20:30.1234567891Z", Timestamp()},  // ten digits
      {"2024-05-01T10:20:30+0200", Timestamp()},
  };
  // In each case here an unreadable or impossible time reads as the zero time and does not fail
  // the list; year 1 and the empty text give the same. Offsets work in both directions:
  // 12:20:30+02:00 and 07:50:30-02:30 are both 10:20:30 UTC.
  for (const auto& c : cases) {
    auto r = ReadManifest(kShortHeader + "a.txt,0123456789abcdef,1,5," + c.text + ",1\n");
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ((*r)[0].Modified, c.want) << c.text;
  }
}

// Spreads the entries over folders of 1000 files each. Every line stays under 40 bytes, for
// example d500/f500000 plus 25 more bytes is 37, so the reserve holds the whole list.
std::string bigList(std::size_t n) {
  std::string csv = kShortHeader;
  csv.reserve(n * 40 + csv.size());
  char line[64];
  for (std::size_t i = 0; i < n; ++i) {
    int len = std::snprintf(line, sizeof line, "d%zu/f%zu,0123456789abcdef,1,5,,1\n", i / 1000, i);
    csv.append(line, static_cast<std::size_t>(len));
  }
  return csv;
}

TEST(ManifestReader, AcceptsHalfAMillionEntriesAndNoMore) {
  // Exactly kMaxManifestEntries entries parse, and one more is refused as a whole.
  auto ok = ReadManifest(bigList(kMaxManifestEntries));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), kMaxManifestEntries);
  EXPECT_EQ(errorOf(bigList(kMaxManifestEntries + 1)), "слишком большой список файлов");
}

// A stream that fails after handing out its first bytes.
class FailingReader : public Reader {
 public:
  explicit FailingReader(std::string head) : head_(std::move(head)) {}
  // Hands out the stored bytes in chunks of at most the buffer size, then fails with a connection
  // error on every later call.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (head_.empty())
      return Fail(Error("сеть оборвалась", Errc::kConnect));
    std::size_t n = std::min(buf.size(), head_.size());
    std::copy_n(head_.begin(), n, buf.begin());
    head_.erase(0, n);
    return n;
  }

 private:
  std::string head_;
};

TEST(ManifestReader, StreamErrorsPassUnchanged) {
  FailingReader in(kShortHeader + row("a.txt"));
  // The stream's error reaches the caller with its message and kConnect code unchanged.
  auto r = ReadManifest(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "сеть оборвалась");
  EXPECT_TRUE(r.error().Is(Errc::kConnect));

  FailingReader inner(kShortHeader + row("a.txt"));
  // With the token cancelled before reading starts, the read through contextReader must fail with
  // kCanceled even though the inner stream still holds data.
  CancelToken token;
  token.Cancel();
  contextReader cancelled(token, inner);
  auto c = ReadManifest(cancelled);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(Errc::kCanceled)) << c.error().message();
}

TEST(LoadManifest, MissingFileIsNotFound) {
  test::TempDir dir;
  // A missing file is reported as kNotFound.
  auto r = LoadManifest(dir / "link.csv");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kNotFound)) << r.error().message();
}

TEST(LoadManifest, ReadsUpTo64MiBAndRefusesMoreInsteadOfTruncating) {
  test::TempDir dir;
  // Blank lines are skipped, so they pad a valid list to any length.
  std::string csv = kShortHeader + row("a.txt");
  // Newlines pad the file to exactly kMaxManifestBytes, which is still accepted and yields the one
  // entry.
  std::string exact =
      csv + std::string(static_cast<std::size_t>(kMaxManifestBytes) - csv.size(), '\n');
  test::WriteFile(dir / "exact.csv", exact);
  auto ok = LoadManifest(dir / "exact.csv");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 1u);

  // One byte more: cut at the limit, this list would still parse, silently
  // without the end of its last line, so it is refused as a whole.
  std::string tail = row("b.txt");
  // The newline count makes the header, padding and b.txt row total kMaxManifestBytes + 1 bytes,
  // so the row's final newline lies past the limit.
  std::string over =
      csv +
      std::string(static_cast<std::size_t>(kMaxManifestBytes) + 1 - csv.size() - tail.size(),
                  '\n') +
      tail;
  ASSERT_EQ(over.size(), static_cast<std::size_t>(kMaxManifestBytes) + 1);
  test::WriteFile(dir / "over.csv", over);
  auto refused = LoadManifest(dir / "over.csv");
  ASSERT_FALSE(refused);
  // The oversized file is refused with kTooLarge and a message naming the 64 MB limit.
  EXPECT_EQ(refused.error().message(), "link.csv превышает 64 МБ");
  EXPECT_TRUE(refused.error().Is(Errc::kTooLarge));
}

}  // namespace
}  // namespace kestrune
