// The chunk store the packer writes beside the archives: every chunk once,
// compressed and named by its content, an index per changed file that
// rebuilds it, nothing ever written over, and a link.csv that readers
// without the index columns read as before.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/chunk_store.h"
#include "core/patch/packer.h"
#include "core/patch/publisher.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/update/chunk_codec.h"
#include "core/update/chunk_index.h"
#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Tree;

std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class ChunkStorePack : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = test::PackSettings(dir_.path(), client_);
    settings_.Packer.ArchiveLayout = kLayoutContent;
    settings_.Packer.ChunkStore = true;
  }
  Result<std::vector<Entry>> pack(const CancelToken& token = CancelToken()) {
    reporter_.Reset(ProgressStage::kPacking);
    return Pack(token, settings_, reporter_);
  }
  bool logged(std::string_view text) {
    for (const auto& l : reporter_.SnapshotWithDetails(true).logs) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // The stored objects below one of the store's folders: name -> bytes.
  Tree stored(const char* folder) {
    Tree all = test::ReadTree(out_ / folder), named;
    for (auto& [rel, bytes] : all)
      named[std::string(folder) + "/" + rel] = std::move(bytes);
    return named;
  }
  // Rebuilds a file from its index and the stored chunks, checking each
  // chunk against its name and recorded size on the way.
  std::string rebuild(const Entry& e) {
    const std::string text = test::ReadFile(out_ / PathFromText(e.ChunkIndex));
    EXPECT_EQ(SHA256Hex(text), e.ChunkIndexHash) << e.Path;
    EXPECT_EQ(e.ChunkIndex, IndexObjectName(e.ChunkIndexHash)) << e.Path;
    auto index = ParseChunkIndex(text);
    EXPECT_TRUE(index) << e.Path << ": " << (index ? "" : index.error().message());
    if (!index)
      return {};
    EXPECT_EQ(index->params, kDefaultChunkParams);
    EXPECT_EQ(index->size, e.Size);
    EXPECT_EQ(index->sha256, e.SHA256);
    std::string out;
    for (const auto& c : index->chunks) {
      const std::string packed = test::ReadFile(out_ / PathFromText(ChunkObjectName(c.sha256)));
      EXPECT_EQ(packed.size(), c.packed);
      auto bytes = DecompressChunk(bytesOf(packed), c.length);
      EXPECT_TRUE(bytes) << ChunkObjectName(c.sha256);
      if (!bytes)
        return {};
      std::string chunk(bytes->begin(), bytes->end());
      EXPECT_EQ(SHA256Hex(chunk), c.sha256);
      out += chunk;
    }
    return out;
  }
  std::vector<ChunkRef> chunksOf(const Entry& e) {
    auto index = ParseChunkIndex(test::ReadFile(out_ / PathFromText(e.ChunkIndex)));
    EXPECT_TRUE(index) << e.Path;
    return index ? index->chunks : std::vector<ChunkRef>{};
  }

  test::TempDir dir_;
  std::filesystem::path client_ = dir_ / "client";
  std::filesystem::path out_ = dir_ / "out";
  Settings settings_;
  Reporter reporter_;
};

// One release: every file larger than one chunk gets an index that
// rebuilds it from stored chunks; a chunk that two files (or two places of
// one file) share is stored once; small files have no index.
TEST_F(ChunkStorePack, IndexesRebuildEveryFileFromChunksStoredOnce) {
  const std::string big = noise(3 << 20, 1);
  const Tree files = {{"system/big.pak", big},
                      {"system/copy.pak", big},
                      {"maps/shifted.pak", "header" + big.substr(0, 2 << 20)},
                      {"maps/zeros.dat", std::string(2 << 20, '\0')},
                      {"small.ini", "[a]\nb=1\n"},
                      {"edge.bin", noise(kSmallestChunkedFile - 1, 2)},
                      {"empty.dat", ""}};
  test::WriteTree(client_, files);
  auto entries = pack();
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), files.size());
  for (const auto& e : *entries) {
    SCOPED_TRACE(e.Path);
    if (e.Size < kSmallestChunkedFile) {
      EXPECT_TRUE(e.ChunkIndex.empty());
      EXPECT_TRUE(e.ChunkIndexHash.empty());
      continue;
    }
    EXPECT_EQ(rebuild(e), files.at(e.Path));
  }
  // Stored once: the chunk files are exactly the distinct chunks named.
  // copy.pak adds none to big.pak's, and shifted.pak (big.pak's start
  // behind a short header) only the chunks at its two ends.
  std::set<std::string> named;
  std::map<std::string, std::vector<ChunkRef>> of;
  std::size_t listed = 0;
  for (const auto& e : *entries) {
    if (e.ChunkIndex.empty())
      continue;
    of[e.Path] = chunksOf(e);
    listed += of[e.Path].size();
    for (const auto& c : of[e.Path])
      named.insert(ChunkObjectName(c.sha256));
  }
  const Tree chunks = stored(kChunksFolder);
  std::set<std::string> onDisk;
  for (const auto& [name, bytes] : chunks)
    onDisk.insert(name);
  EXPECT_EQ(onDisk, named);
  EXPECT_LE(named.size() + of["system/copy.pak"].size() + of["maps/shifted.pak"].size(),
            listed + 3);
  // Zeros compress to almost nothing.
  std::int64_t zerosStored = 0;
  for (const auto& c : of["maps/zeros.dat"])
    zerosStored += c.packed;
  EXPECT_LT(zerosStored, (2 << 20) / 100);
  for (const auto& [rel, bytes] : test::ReadTree(out_))
    EXPECT_EQ(rel.find(".object-"), std::string::npos) << rel;
  EXPECT_EQ(stored(kIndexesFolder).size(), 3u) << "big.pak and copy.pak share one index";
  EXPECT_TRUE(logged(Format("записано частей: %d", static_cast<std::int64_t>(named.size()))));

  // The list carries the two columns and reads back as written.
  auto back = LoadManifest(out_ / "link.csv");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *entries);
}

// The next release: only the chunks a change touched are new; every
// existing object stays as it was (never written again), unchanged files
// keep their rows and indexes, and the old index stays for pruning.
TEST_F(ChunkStorePack, ANewReleaseAddsOnlyTheChunksAChangeTouched) {
  std::string big = noise(4 << 20, 3);
  test::WriteTree(client_, {{"big.pak", big}, {"other.pak", noise(1 << 20, 4)}});
  auto first = pack();
  ASSERT_TRUE(first) << first.error().message();
  const Tree before = stored(kChunksFolder);
  const Tree indexesBefore = stored(kIndexesFolder);
  std::map<std::string, std::int64_t> times;
  for (const auto& [name, bytes] : before)
    times[name] = StatFollow(out_ / PathFromText(name))->modified_ns;

  big[big.size() / 2] ^= 0x5a;
  test::WriteFile(client_ / "big.pak", big);
  auto second = pack();
  ASSERT_TRUE(second) << second.error().message();
  const Tree after = stored(kChunksFolder);
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_EQ(after.at(name), bytes) << name;
    EXPECT_EQ(StatFollow(out_ / PathFromText(name))->modified_ns, times[name]) << name;
  }
  EXPECT_GE(after.size(), before.size() + 1);
  EXPECT_LE(after.size(), before.size() + 2) << "one changed byte renews at most two chunks";
  EXPECT_EQ(rebuild((*second)[0]), big);
  EXPECT_NE((*second)[0].ChunkIndex, (*first)[0].ChunkIndex);
  EXPECT_EQ((*second)[1], (*first)[1]) << "the unchanged file's row, index included";
  const Tree indexesAfter = stored(kIndexesFolder);
  for (const auto& [name, bytes] : indexesBefore)
    EXPECT_EQ(indexesAfter.at(name), bytes);
  EXPECT_EQ(indexesAfter.size(), indexesBefore.size() + 1);
}

// The setting off (an admin.cfg without the key): no store, empty columns.
// A chunk object already there is never written over, even when it does not
// hold what its name says; the publisher's check is what finds that.
TEST_F(ChunkStorePack, OffWritesNoStoreAndAnExistingObjectIsNeverRewritten) {
  settings_.Packer.ChunkStore = false;
  test::WriteTree(client_, {{"big.pak", noise(1 << 20, 5)}});
  auto plain = pack();
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE((*plain)[0].ChunkIndex.empty());
  EXPECT_FALSE(std::filesystem::exists(out_ / kChunksFolder));
  EXPECT_FALSE(std::filesystem::exists(out_ / kIndexesFolder));
  EXPECT_FALSE(logged("Хранилище частей"));

  settings_.Packer.ChunkStore = true;
  settings_.Packer.SkipUnchanged = false;
  auto stored1 = pack();
  ASSERT_TRUE(stored1) << stored1.error().message();
  auto index = ParseChunkIndex(test::ReadFile(out_ / PathFromText((*stored1)[0].ChunkIndex)));
  ASSERT_TRUE(index);
  const ChunkRef& first = index->chunks[0];
  const auto name = out_ / PathFromText(ChunkObjectName(first.sha256));
  const std::string impostor(first.packed, 'x');
  test::WriteFile(name, impostor);
  auto again = pack();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(test::ReadFile(name), impostor);
}

// A cancel in the middle of a file's chunks ends the pack as a cancel and
// leaves only whole objects: every chunk there decompresses to its name.
TEST_F(ChunkStorePack, ACancelLeavesOnlyWholeObjects) {
  test::WriteTree(client_, {{"big.pak", noise(6 << 20, 6)}});
  CancelToken token;
  SetSourceReadHookForTest([&](const std::string&, std::int64_t read) {
    if (read >= (3 << 20))
      token.Cancel();
  });
  auto r = pack(token);
  SetSourceReadHookForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kCanceled)) << r.error().message();
  const Tree chunks = stored(kChunksFolder);
  EXPECT_FALSE(chunks.empty()) << "the cancel came after some chunks";
  for (const auto& [name, packed] : chunks) {
    const std::string sha = name.substr(name.rfind('/') + 1, 64);
    EXPECT_TRUE(CheckStoredChunk(bytesOf(packed), sha, kDefaultChunkParams.max)) << name;
  }
  EXPECT_TRUE(stored(kIndexesFolder).empty());
  for (const auto& [rel, bytes] : test::ReadTree(out_))
    EXPECT_EQ(rel.find(".pack-stage-"), std::string::npos) << rel;
}

// A list the new packer wrote, read the way a reader that does not know
// the two index columns reads it (columns it does not know are skipped):
// every record is the same in every field it knows.
TEST_F(ChunkStorePack, ReadersThatDoNotKnowTheIndexColumnsReadTheListUnchanged) {
  test::WriteTree(client_, {{"a/big.pak", noise(1 << 20, 7)}, {"b.ini", "x=1\n"}});
  auto entries = pack();
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_FALSE((*entries)[0].ChunkIndex.empty());
  const std::string list = test::ReadFile(out_ / "link.csv");
  const std::string header = list.substr(0, list.find('\n'));
  ASSERT_TRUE(header.ends_with(",compression,chunkIndex,chunkIndexHash")) << header;
  // To a reader of the previous release the two names mean nothing.
  std::string unknown = list;
  unknown.replace(header.size() - std::string_view("chunkIndex,chunkIndexHash").size(),
                  std::string_view("chunkIndex,chunkIndexHash").size(), "futureA,futureB");
  auto old = ReadManifest(unknown);
  ASSERT_TRUE(old) << old.error().message();
  ASSERT_EQ(old->size(), entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    Entry want = (*entries)[i];
    want.ChunkIndex.clear();
    want.ChunkIndexHash.clear();
    EXPECT_EQ((*old)[i], want) << want.Path;
  }
}

}  // namespace
}  // namespace kestrune
