// Pruning the output folder and the targets, and players reading either
// layout of archive names.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/chunk_store.h"
#include "core/patch/packer.h"
#include "core/patch/prune.h"
#include "core/patch/publish_record.h"
#include "core/patch/publisher.h"
#include "core/update/chunk_index.h"
#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Proto;
using test::Tree;

constexpr std::int64_t kDay = 86400;

class Pruning : public ::testing::TestWithParam<Proto> {
 protected:
  void SetUp() override {
    ASSERT_NE(test::ServerPort("nginx"), 0);
    settings_ = test::PackSettings(dir_.path(), client_);
    settings_.Packer.ArchiveLayout = kLayoutContent;
    settings_.Packer.PruneKeepLists = 2;
    settings_.Packer.PruneGraceDays = 7;
    target_ = test::MakeTarget(GetParam());
    settings_.Packer.Targets = {target_.target};
  }

  // Packs `files` and publishes them; returns the archive of each path.
  std::map<std::string, std::string> release(const Tree& files) {
    std::filesystem::remove_all(client_);
    test::WriteTree(client_, files);
    Reporter r;
    auto entries = Pack(CancelToken(), settings_, r);
    EXPECT_TRUE(entries) << entries.error().message();
    auto published = Publish(CancelToken(), settings_, r);
    EXPECT_TRUE(published) << published.error().message();
    std::map<std::string, std::string> archives;
    for (const auto& e : entries.value_or(std::vector<Entry>{}))
      archives[e.Path] = e.Archive;
    return archives;
  }

  Result<PruneReport> prune(bool dryRun) {
    Reporter r;
    PruneOptions options;
    options.dryRun = dryRun;
    return Prune(CancelToken(), settings_, r, options);
  }

  // Makes everything this machine and the target know `days` older: the
  // files' times and the times of the published lists.
  void age(std::int64_t days) {
    const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days);
    for (const auto& root : {out_, target_.remote}) {
      for (const auto& it : std::filesystem::recursive_directory_iterator(root)) {
        if (it.is_regular_file())
          std::filesystem::last_write_time(it.path(), then);
      }
    }
    auto history = targetRecordFolder(out_, target_.target) / "history.json";
    auto doc = nlohmann::json::parse(test::ReadFile(history));
    for (auto& l : doc["lists"])
      l["time"] = l["time"].get<std::int64_t>() - days * kDay;
    test::WriteFile(history, doc.dump());
  }

  static std::set<std::string> names(const PrunedPlace& place) {
    std::set<std::string> out;
    for (const auto& f : place.removed)
      out.insert(f.path);
    return out;
  }

  test::TempDir dir_;
  std::filesystem::path client_ = dir_ / "client";
  std::filesystem::path out_ = dir_ / "out";
  Settings settings_;
  test::TestTarget target_;
};

// Four releases, the last two lists kept: only the archives that only the
// first two lists name go, once they have not been needed for the grace
// period; a player who fetched the previous list before the last publish
// and the pruning still finishes.
TEST_P(Pruning, RemovesExactlyTheUnreferencedOldArchives) {
  Tree v1 = {{"static.dat", "never changes"}, {"a.txt", "a1"}, {"b.txt", "b1"}};
  Tree v2 = v1, v3, v4;
  v2["a.txt"] = "a2";
  v3 = v2;
  v3["b.txt"] = "b3";
  v4 = v3;
  v4["a.txt"] = "a4";
  auto r1 = release(v1);
  auto r2 = release(v2);
  auto r3 = release(v3);
  const std::string previousList = test::ReadFile(out_ / "link.csv");
  auto r4 = release(v4);

  // Named by none of the last two lists (v3, v4): a1 (v1 only) and b1 (v1,
  // v2). a2 stays (v3 names it), and so does everything else.
  const std::set<std::string> expected = {r1["a.txt"], r1["b.txt"]};
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(r2["a.txt"], r3["a.txt"]);

  // Just replaced: the grace period keeps them all.
  auto young = prune(false);
  ASSERT_TRUE(young) << young.error().message();
  ASSERT_EQ(young->places.size(), 2u);
  for (const auto& place : young->places)
    EXPECT_TRUE(place.removed.empty()) << place.name;

  age(30);
  auto dry = prune(true);
  ASSERT_TRUE(dry) << dry.error().message();
  for (const auto& place : dry->places)
    EXPECT_EQ(names(place), expected) << place.name;
  for (const auto& a : expected) {
    EXPECT_TRUE(std::filesystem::exists(target_.remote / PathFromText(a)))
        << "a dry run removed " << a;
  }

  auto pruned = prune(false);
  ASSERT_TRUE(pruned) << pruned.error().message();
  for (const auto& place : pruned->places)
    EXPECT_EQ(names(place), expected) << place.name;
  for (const auto& root : {out_, target_.remote}) {
    for (const auto& a : expected)
      EXPECT_FALSE(std::filesystem::exists(root / PathFromText(a))) << PathText(root) << " " << a;
    for (const auto* r : {&r3, &r4}) {
      for (const auto& [path, archive] : *r)
        EXPECT_TRUE(std::filesystem::exists(root / PathFromText(archive))) << archive;
    }
  }
  EXPECT_TRUE(prune(false).value().places[0].removed.empty()) << "a second pruning finds nothing";

  // The player fetched the previous list (v3) just before the last publish:
  // its archives are all still there.
  test::WriteFile(target_.remote.parent_path() /
                      PathFromText(target_.remote.filename().string() + "-previous.csv"),
                  previousList);
  std::string sets = test::PlayerSets(target_.web);
  sets.replace(sets.find("/link.csv"), 9, "-previous.csv");
  test::WriteFile(dir_ / "player" / "sets.cfg", sets);
  auto updated = test::RunProgram("kestrune-cli.exe",
                                  {"update", "--settings", PathText(dir_ / "player" / "sets.cfg")});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  Tree installed = test::ReadTree(dir_ / "player" / "game");
  installed.erase(".launcher-update.lock");
  std::erase_if(installed, [](const auto& f) { return f.first.starts_with(".launcher-cache/"); });
  EXPECT_EQ(installed, v3);
}

// The chunk store is pruned like the archives: an index goes when no kept
// list names it, a chunk when no kept index lists it; a chunk a kept index
// shares with an old one stays, and every kept index still finds all its
// chunks, here and on the target.
TEST_P(Pruning, ChunksAndIndexesGoWithTheListsAndIndexesThatNameThem) {
  settings_.Packer.ChunkStore = true;
  const std::string base = [] {
    std::string s(1 << 20, '\0');
    std::uint32_t seed = 11;
    for (auto& c : s) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    return s;
  }();
  // Each release changes one byte of the base in a place of its own.
  auto version = [&](std::size_t k) {
    std::string v = base;
    if (k > 1)
      v[k * (base.size() / 5)] ^= 0x33;
    return Tree{{"big.pak", v}, {"small.ini", "k=" + std::to_string(k)}};
  };
  std::vector<std::string> indexes;
  for (std::size_t k = 1; k <= 4; ++k) {
    release(version(k));
    auto list = LoadManifest(out_ / "link.csv");
    ASSERT_TRUE(list) << list.error().message();
    indexes.push_back(list->front().ChunkIndex);
    ASSERT_FALSE(indexes.back().empty());
  }
  auto chunksOf = [&](const std::string& index) {
    std::set<std::string> out;
    auto parsed = ParseChunkIndex(test::ReadFile(out_ / PathFromText(index)));
    EXPECT_TRUE(parsed) << index;
    const ChunkIndex got = parsed.value_or(ChunkIndex{});
    for (const auto& c : got.chunks)
      out.insert(ChunkObjectName(c.sha256));
    return out;
  };

  // Kept: the lists of releases 3 and 4.
  std::set<std::string> kept = chunksOf(indexes[2]), gone;
  kept.merge(chunksOf(indexes[3]));
  for (std::size_t k : {0u, 1u}) {
    gone.insert(indexes[k]);
    for (const auto& c : chunksOf(indexes[k])) {
      if (!kept.contains(c))
        gone.insert(c);
    }
  }
  ASSERT_GE(gone.size(), 3u) << "two indexes and at least one chunk of their own";

  auto young = prune(false);
  ASSERT_TRUE(young) << young.error().message();
  for (const auto& place : young->places)
    EXPECT_TRUE(place.removed.empty()) << place.name;

  age(30);
  auto pruned = prune(false);
  ASSERT_TRUE(pruned) << pruned.error().message();
  ASSERT_EQ(pruned->places.size(), 2u);
  for (const auto& place : pruned->places) {
    std::set<std::string> store;
    for (const auto& n : names(place)) {
      if (n.starts_with("chunks/") || n.starts_with("indexes/"))
        store.insert(n);
    }
    EXPECT_EQ(store, gone) << place.name;
  }
  for (const auto& root : {out_, target_.remote}) {
    for (const auto& g : gone)
      EXPECT_FALSE(std::filesystem::exists(root / PathFromText(g))) << PathText(root) << " " << g;
    for (std::size_t k : {2u, 3u}) {
      EXPECT_TRUE(std::filesystem::exists(root / PathFromText(indexes[k])));
      for (const auto& c : chunksOf(indexes[k]))
        EXPECT_TRUE(std::filesystem::exists(root / PathFromText(c))) << PathText(root) << " " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers,
                         Pruning,
                         ::testing::Values(Proto::kFTPS, Proto::kSFTP),
                         [](const auto& info) { return std::string(test::ProtoName(info.param)); });

// A player reads archives named by path and by content alike: the same
// client, Cyrillic names and identical files included, published in each
// layout to each kind of server, updates an empty folder to the same
// content. vsftpd is told that names are UTF-8.
class Layouts : public ::testing::TestWithParam<std::tuple<Proto, const char*>> {};

TEST_P(Layouts, APlayerGetsTheSameClientFromEitherLayout) {
  ASSERT_NE(test::ServerPort("nginx"), 0);
  const auto [proto, layout] = GetParam();
  test::TempDir dir;
  const auto client = dir / "client";
  const Tree files = {{"system/L2.exe", std::string(300000, 'e')},
                      {"system/Кириллица.ini", "[Параметры]\r\nЯзык=ru\r\n"},
                      {"textures/Ελληνικά/υφή.utx", std::string(5000, 't')},
                      {"textures/copy.utx", std::string(5000, 't')},
                      {"maps/пустой.unr", ""}};
  test::WriteTree(client, files);
  Settings s = test::PackSettings(dir.path(), client);
  s.Packer.ArchiveLayout = layout;
  auto target = test::MakeTarget(proto);
  s.Packer.Targets = {target.target};
  Reporter r;
  ASSERT_TRUE(Pack(CancelToken(), s, r));
  auto published = Publish(CancelToken(), s, r);
  ASSERT_TRUE(published) << published.error().message();
  if (std::string(layout) == kLayoutPath) {
    EXPECT_TRUE(std::filesystem::exists(target.remote / L"system" / L"Кириллица.ini.zip"));
  }
  if (proto == Proto::kFTPS) {
    EXPECT_NE(test::ReadFile(test::StateDir() / "ftps-vsftpd.log").find("OPTS UTF8 ON"),
              std::string::npos);
  }

  test::WriteFile(dir / "player" / "sets.cfg", test::PlayerSets(target.web));
  auto updated = test::RunProgram("kestrune-cli.exe",
                                  {"update", "--settings", PathText(dir / "player" / "sets.cfg")});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  Tree installed = test::ReadTree(dir / "player" / "game");
  installed.erase(".launcher-update.lock");
  std::erase_if(installed, [](const auto& f) { return f.first.starts_with(".launcher-cache/"); });
  EXPECT_EQ(installed, files);
}

INSTANTIATE_TEST_SUITE_P(
    Servers,
    Layouts,
    ::testing::Combine(::testing::Values(Proto::kFTP, Proto::kFTPS, Proto::kSFTP),
                       ::testing::Values(kLayoutPath, kLayoutContent)),
    [](const auto& info) {
      return std::string(test::ProtoName(std::get<0>(info.param))) + "_" + std::get<1>(info.param);
    });

}  // namespace
}  // namespace kestrune
