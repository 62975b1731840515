/*
 * Tests file primitives of the platform layer. atomicWrite goes through a ".write-" temporary that
 * must never be left behind, and AtomicCreate and AtomicReplace renames either refuse or overwrite
 * an existing destination. Copy stops on its cancel token before the next read, SHA256File and
 * XXH64Hex give known digests, and the update lock refuses a second holder both in this process
 * and in another one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/io.h"
#include "core/platform/lock.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

bool hasTemporaries(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // rfind from position 0 is a prefix test. Only the directory's own entries are examined, not
    // its subfolders.
    if (PathText(e.path().filename()).rfind(".write-", 0) == 0)
      return true;
  }
  return false;
}

TEST(AtomicWrite, CreatesParentsReplacesAndLeavesNoTemporary) {
  test::TempDir dir;
  // Both parent folders are missing and the name is Cyrillic, so parent creation and non-ASCII
  // names are exercised together.
  auto dest = dir / "a/b/Привет.cfg";
  ASSERT_TRUE(atomicWrite(dest, "one", kModePrivate, AtomicReplace));
  EXPECT_EQ(test::ReadFile(dest), "one");
  ASSERT_TRUE(atomicWrite(dest, "two", kModePrivate, AtomicReplace));
  EXPECT_EQ(test::ReadFile(dest), "two");
  EXPECT_FALSE(hasTemporaries(dest.parent_path()));
}

TEST(AtomicWrite, CreateRefusesAnExistingDestinationAndKeepsIt) {
  test::TempDir dir;
  auto dest = dir / "admin.cfg";
  test::WriteFile(dest, "original");
  auto r = atomicWrite(dest, "new", kModePrivate, AtomicCreate);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kExists)) << r.error().message();
  EXPECT_EQ(test::ReadFile(dest), "original");
  // The failed commit must still remove the temporary it wrote.
  EXPECT_FALSE(hasTemporaries(dir.path())) << "the temporary must be deleted after a failed commit";
}

TEST(AtomicWrite, AFolderThatCannotTakeTheFileIsNamedNotTheTemporary) {
  test::TempDir dir;
  // A file where the folder should be: the temporary cannot be created.
  test::WriteFile(dir / "blocked", "x");
  std::filesystem::path temp;
  // dir/"blocked" is a regular file, so no temporary can be made inside it. The error must name
  // that folder, not the temporary's name, and carry the system's error code.
  auto f = CreateTempFile(dir / "blocked", ".write-", temp);
  ASSERT_FALSE(f);
  const std::string& message = f.error().message();
  EXPECT_NE(message.find(PathText(dir / "blocked")), std::string::npos) << message;
  EXPECT_EQ(message.find(".write-"), std::string::npos) << message;
  EXPECT_NE(f.error().system_code(), 0u) << message;
}

TEST(AtomicRename, ReplaceAndCreate) {
  test::TempDir dir;
  test::WriteFile(dir / "src", "s");
  test::WriteFile(dir / "dst", "d");
  // AtomicCreate refuses an existing dst and leaves it as it was; AtomicReplace then overwrites
  // dst and src is gone.
  ASSERT_FALSE(AtomicCreate(dir / "src", dir / "dst"));
  EXPECT_EQ(test::ReadFile(dir / "dst"), "d");
  ASSERT_TRUE(AtomicReplace(dir / "src", dir / "dst"));
  EXPECT_EQ(test::ReadFile(dir / "dst"), "s");
  EXPECT_FALSE(std::filesystem::exists(dir / "src"));
  // The wide path holds an embedded NUL in its three characters and must be refused.
  auto bad = moveFile(std::filesystem::path(std::wstring(L"a\0b", 3)), dir / "x", 1);
  EXPECT_FALSE(bad);
}

// A reader that cancels its token after handing out a few chunks.
class CountingReader : public Reader {
 public:
  // A cancelAfter that no read count reaches, such as -1, means the reader never cancels.
  CountingReader(CancelToken t, int cancelAfter) : token_(t), cancelAfter_(cancelAfter) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (reads == cancelAfter_)
      token_.Cancel();
    // Every read fills the whole buffer and never returns 0, so a Copy over it can end only
    // through the token.
    std::fill(buf.begin(), buf.end(), 'x');
    return buf.size();
  }
  int reads = 0;

 private:
  CancelToken token_;
  int cancelAfter_;
};

class CountingWriter : public Writer {
 public:
  Status Write(std::span<const std::uint8_t> data) override {
    bytes += static_cast<std::int64_t>(data.size());
    return {};
  }
  std::int64_t bytes = 0;
};

TEST(Copy, StopsWithTheTokensErrorBeforeTheNextRead) {
  CancelToken token;
  token.Cancel();
  CountingReader never(token, -1);
  CountingWriter sink;
  // Already cancelled: Copy fails with kCanceled before its first read, and nothing is written.
  auto r = Copy(token, sink, never);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kCanceled));
  EXPECT_EQ(never.reads, 0);
  EXPECT_EQ(sink.bytes, 0);

  CancelToken live;
  CountingReader endless(live, 3);  // would never end on its own
  // The third read cancels the token, but its data still reaches the sink. That makes three full
  // buffers, and Copy then fails before a fourth read; sink.bytes was still 0 from the first part.
  auto stopped = Copy(live, sink, endless);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(endless.reads, 3);
  EXPECT_EQ(sink.bytes, 3 * static_cast<std::int64_t>(kCopyBufferSize));
}

TEST(SHA256File, MatchesKnownDigests) {
  test::TempDir dir;
  test::WriteFile(dir / "abc", "abc");
  test::WriteFile(dir / "empty", "");
  // Two full copy buffers plus 17 bytes, checked against the in-memory digest so reads across
  // buffer boundaries are covered.
  std::string big(kCopyBufferSize * 2 + 17, 'q');
  test::WriteFile(dir / "big", big);
  CancelToken token;
  // Well-known SHA-256 digests of "abc" and of empty input.
  EXPECT_EQ(*SHA256File(token, dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*SHA256File(token, dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*SHA256File(token, dir / "big"), SHA256Hex(big));
  EXPECT_TRUE(SHA256File(token, dir / "missing").error().Is(Errc::kNotFound));
  EXPECT_EQ(XXH64Hex("abc"), "44bc2cf5ad770999");
  EXPECT_EQ(XXH64Hex(""), "ef46db3751d8e999");
}

TEST(Lock, SecondHolderIsRefusedInProcessAndAcrossProcesses) {
  test::TempDir dir;
  auto path = dir / kUpdateLockName;
  {
    auto first = acquireLock(path);
    ASSERT_TRUE(first) << first.error().message();
    // The same path locked twice in one process is refused with kLockBusy and a message that names
    // the path.
    auto second = acquireLock(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(Errc::kLockBusy));
    EXPECT_EQ(second.error().message(), "папка занята другой операцией: " + PathText(path));
    // The helper's try-lock reports the busy lock with exit code 3.
    auto other = test::RunProgram("kestrune-test-helper.exe", {"try-lock", PathText(path)});
    EXPECT_EQ(other.exit_code, 3) << other.out << other.err;
    first->Release();
    EXPECT_TRUE(acquireLock(path)) << "after release the lock is free again";
  }
  {
    // The helper holds the lock until killed; waiting for its "locked" output keeps the check
    // below from running before the lock is taken.
    test::Background holder("kestrune-test-helper.exe", {"hold-lock", PathText(path)});
    ASSERT_TRUE(holder.WaitForOutput("locked"));
    auto mine = acquireLock(path);
    ASSERT_FALSE(mine);
    EXPECT_TRUE(mine.error().Is(Errc::kLockBusy));
    holder.Kill();
    EXPECT_TRUE(acquireLock(path)) << "a dead holder's lock is released by the system";
  }
  // Release frees the lock without deleting the file.
  EXPECT_TRUE(std::filesystem::exists(path)) << "the lock file stays on disk";
}

}  // namespace
}  // namespace kestrune
