/*
 * Checks how an update entry becomes an archive file name, a local cache name and a download URL.
 * packed builds an entry with a recorded archive name and archive SHA-256, and legacy builds one
 * without them. The tests show that a recorded name takes priority over the name pattern, that
 * unsafe patterns fail with kUnsafePath, and that the cases below add the archive_sha256 query
 * only when the requested name is the recorded one and a hash exists.
 */
#include <gtest/gtest.h>

#include "core/update/archives.h"

namespace kestrune {
namespace {

// 64 hex characters, the length of a SHA-256 digest.
const std::string kArchiveHash = "ab" + std::string(62, '0');

Entry packed(std::string path) {
  Entry e;
  e.Path = std::move(path);
  e.Hash = "0123456789abcdef";
  e.Size = 10;
  e.ArchiveSize = 42;
  e.Archive = e.Path + ".zip";
  e.ArchiveHash = kArchiveHash;
  return e;
}

// Clearing Archive and ArchiveHash leaves an entry whose archive name must come from the pattern.
Entry legacy(std::string path) {
  Entry e = packed(std::move(path));
  e.Archive.clear();
  e.ArchiveHash.clear();
  return e;
}

TEST(ArchiveName, RecordedNameOrLegacyPattern) {
  EXPECT_EQ(archiveName(packed("system/L2.exe"), "{hash}.zip").value(), "system/L2.exe.zip");
  // Without a recorded name, {hash} becomes the entry's xxHash and {path} its path, and a
  // placeholder may appear more than once.
  EXPECT_EQ(archiveName(legacy("system/L2.exe"), "{hash}.zip").value(), "0123456789abcdef.zip");
  EXPECT_EQ(archiveName(legacy("system/L2.exe"), "files/{path}.{hash}.zip").value(),
            "files/system/L2.exe.0123456789abcdef.zip");
  EXPECT_EQ(archiveName(legacy("a.txt"), "{hash}/{hash}.zip").value(),
            "0123456789abcdef/0123456789abcdef.zip");
  // A path that itself holds a placeholder is inserted, never expanded again.
  EXPECT_EQ(archiveName(legacy("odd{hash}.txt"), "{path}.zip").value(), "odd{hash}.txt.zip");
  Entry backslash = packed("a/b.txt");
  // A recorded name with backslashes comes back with forward slashes, and it is used whatever the
  // pattern says.
  backslash.Archive = "a\\b.txt.zip";
  EXPECT_EQ(archiveName(backslash, "{hash}.zip").value(), "a/b.txt.zip");
}

TEST(ArchiveName, MustBeSafe) {
  // Parent steps, a drive letter, a leading slash and an empty pattern each give kUnsafePath.
  for (const char* pattern : {"../{hash}.zip", "C:/{hash}.zip", "/{hash}.zip", ""}) {
    auto r = archiveName(legacy("a.txt"), pattern);
    ASSERT_FALSE(r) << pattern;
    EXPECT_TRUE(r.error().Is(Errc::kUnsafePath)) << pattern;
  }
}

TEST(ArchiveCacheName, ByArchiveHashOrByHashAndSize) {
  EXPECT_EQ(archiveCacheName(packed("a.txt")), kArchiveHash + ".zip");
  // Without an archive hash, the name joins the xxHash and the archive size, 42, so one content
  // packed to different sizes gets different cache files.
  EXPECT_EQ(archiveCacheName(legacy("a.txt")), "0123456789abcdef-42.zip");
}

struct URLCase {
  const char* name;
  std::string base;
  Entry entry;
  std::string archive;
  std::string want;
};

class ArchiveURLCase : public testing::TestWithParam<URLCase> {};

// Each row gives a base, an entry, the requested archive name and the exact URL expected; the
// row's name field names the test.
TEST_P(ArchiveURLCase, Builds) {
  const auto& c = GetParam();
  auto url = archiveURL(c.base, c.entry, c.archive);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, c.want);
}

// A base without a path gains one slash, and trailing slashes collapse to one. Escapes in the base
// are decoded and written again (%2F becomes a slash, %7E a tilde). The scheme is lower-cased
// while the host keeps its case. The archive name is percent-encoded as UTF-8, including #, ? and
// %.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ArchiveURLCase,
    testing::Values(
        URLCase{
            "PackedWithHashQuery", "https://cdn.example.com/upd/client/", packed("system/L2.exe"),
            "system/L2.exe.zip",
            "https://cdn.example.com/upd/client/system/L2.exe.zip?archive_sha256=" + kArchiveHash},
        URLCase{"JoinsAnExistingQuery", "https://h.example/files?token=x%20y", packed("a.txt"),
                "a.txt.zip",
                "https://h.example/files/a.txt.zip?token=x%20y&archive_sha256=" + kArchiveHash},
        URLCase{"LegacyNameHasNoQuery", "https://h.example/files", legacy("a.txt"),
                "0123456789abcdef.zip", "https://h.example/files/0123456789abcdef.zip"},
        URLCase{"OtherNameHasNoQuery", "https://h.example/files", packed("a.txt"),
                "other/a.txt.zip", "https://h.example/files/other/a.txt.zip"},
        URLCase{"NoArchiveHashNoQuery", "http://h.example:8080/", legacy("a.txt"), "a.txt.zip",
                "http://h.example:8080/a.txt.zip"},
        URLCase{"NoBasePath", "https://h.example", legacy("a.txt"), "x.zip",
                "https://h.example/x.zip"},
        URLCase{"TrailingSlashesRemoved", "https://h.example/a///", legacy("a.txt"), "x.zip",
                "https://h.example/a/x.zip"},
        URLCase{"SpacesAndLettersEscaped", "https://h.example/my%20files/", legacy("a.txt"),
                "Папка/a b#1?.zip",
                "https://h.example/my%20files/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/a%20b%231%3F.zip"},
        URLCase{"BaseEscapesDecodedAndRedone", "https://h.example/a%2Fb%20c/%7Euser",
                legacy("a.txt"), "x.zip", "https://h.example/a/b%20c/~user/x.zip"},
        URLCase{"PercentInNameEscaped", "https://h.example/", legacy("a.txt"), "100%.zip",
                "https://h.example/100%25.zip"},
        URLCase{"SchemeLowerCased", "HTTPS://H.example/x", legacy("a.txt"), "a.zip",
                "https://H.example/x/a.zip"}),
    [](const testing::TestParamInfo<URLCase>& info) { return std::string(info.param.name); });

// Another scheme, user credentials, text that is no URL, and a broken or cut percent escape each
// make the URL fail.
TEST(ArchiveURL, RefusesBadBases) {
  for (const char* base : {"ftp://h.example/x", "https://user:pw@h.example/x", "not a url",
                           "https://h.example/a%zzb", "https://h.example/a%"}) {
    EXPECT_FALSE(archiveURL(base, packed("a.txt"), "a.txt.zip")) << base;
  }
}

}  // namespace
}  // namespace kestrune
