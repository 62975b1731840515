/*
 * Stores compressed chunks and chunk indexes as files named after the SHA-256 of their content,
 * under the output folder. Put first looks in the in-memory map of chunks already handled, then on
 * disk, and only compresses and writes a chunk that is absent. create writes through a temporary
 * file and an atomic create, so that two writers of one name leave a single object. The counters
 * for written, present and index objects are atomics, while the map and the set of created folders
 * share one mutex.
 */
#include "core/patch/chunk_store.h"

#include "core/base/format.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"
#include "core/update/chunk_codec.h"

namespace kestrune {
namespace {

constexpr const char* kDamagedObjectText =
    "повреждён объект хранилища частей %s; удалите его и создайте патч заново";

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<std::int64_t> ChunkStore::existing(const std::string& name) {
  auto joined = output_.Join(name);
  if (!joined)
    return Fail(joined.error());
  // A missing object is reported as kNotFound, which callers take as the cue to create it.
  if (!joined->stat)
    return Fail(Error(name, Errc::kNotFound));
  if (!joined->stat->regular())
    return Failf(kDamagedObjectText, name);
  return joined->stat->size;
}

Result<std::int64_t> ChunkStore::create(const std::string& name,
                                        std::string_view bytes,
                                        bool* won) {
  if (won)
    *won = false;
  auto dest = output_.JoinForWrite(name);
  if (!dest)
    return Fail(dest.error());
  const std::filesystem::path folder = dest->path.parent_path();
  {
    std::lock_guard lock(mu_);
    // Each folder is created at most once per store; it enters the set only after creation
    // succeeded.
    if (!folders_.contains(folder.native())) {
      if (auto s = CreateDirectories(folder); !s)
        return Fail(s.error());
      folders_.insert(folder.native());
    }
  }
  std::filesystem::path temp;
  auto file = CreateTempFile(temp_, ".object-", temp);
  if (!file)
    return Fail(file.error());
  ScopeGuard removeTemp([&] { (void)RemoveFile(temp); });
  Status wrote = file->Write(bytesOf(bytes));
  // Close runs even when the write failed, and both results are checked afterwards.
  Status closed = file->Close();
  if (!wrote)
    return Fail(wrote.error());
  if (!closed)
    return Fail(closed.error());
  if (auto s = AtomicCreate(temp, dest->path); !s) {
    // The same name holds the same content: whoever came first stays.
    if (!s.error().Is(Errc::kExists))
      return Fail(s.error());
    return existing(name);
  }
  removeTemp.Dismiss();
  if (won)
    *won = true;
  return static_cast<std::int64_t>(bytes.size());
}

Result<std::uint32_t> ChunkStore::Put(std::span<const std::uint8_t> data,
                                      const std::string& sha256) {
  {
    std::lock_guard lock(mu_);
    // A chunk already handled by this store counts as present without touching the disk.
    if (auto it = known_.find(sha256); it != known_.end()) {
      present_.fetch_add(1);
      return it->second;
    }
  }
  const std::string name = ChunkObjectName(sha256);
  std::int64_t size = 0;
  if (auto have = existing(name); have) {
    size = *have;
    present_.fetch_add(1);
  } else if (!have.error().Is(Errc::kNotFound)) {
    return Fail(have.error());
  } else {
    auto packed = CompressChunk(data);
    if (!packed)
      return Fail(packed.error());
    // Two files may hold the same new chunk and reach here together: the
    // one whose rename loses finds the other's object and counts it as
    // already present.
    bool won = false;
    auto made = create(name, *packed, &won);
    if (!made)
      return Fail(made.error());
    size = *made;
    if (won) {
      written_.fetch_add(1);
      writtenBytes_.fetch_add(size);
    } else {
      present_.fetch_add(1);
    }
  }
  // An object the index would not accept for this chunk is not this chunk.
  const std::int64_t length = static_cast<std::int64_t>(data.size());
  // For a 65536-byte chunk the bound is 65536 + 1024 + 1024 = 67584 bytes; an empty object is
  // refused as well, and the check also applies to objects found on disk.
  if (size < 1 || size > length + length / 64 + 1024)
    return Failf(kDamagedObjectText, name);
  std::lock_guard lock(mu_);
  // emplace keeps the first size if another thread recorded the same digest in the meantime.
  known_.emplace(sha256, static_cast<std::uint32_t>(size));
  return static_cast<std::uint32_t>(size);
}

Result<std::string> ChunkStore::PutIndex(const ChunkIndex& index) {
  const std::string text = ChunkIndexText(index);
  std::string sha = SHA256Hex(text);
  auto name = IndexObjectName(sha);
  auto have = existing(name);
  if (!have) {
    if (!have.error().Is(Errc::kNotFound))
      return Fail(have.error());
    auto made = create(name, text);
    if (!made)
      return Fail(made.error());
  } else if (*have != static_cast<std::int64_t>(text.size())) {
    return Failf(kDamagedObjectText, name);
  }
  // Counted whether the index was written now or was already present.
  indexes_.fetch_add(1);
  return sha;
}

ChunkStoreCounts ChunkStore::Counts() const {
  return {written_.load(), writtenBytes_.load(), present_.load(), indexes_.load()};
}

bool isChunkStoreObject(std::string_view name) {
  auto below = [&](std::string_view folder, std::string_view suffix) {
    return name.size() > folder.size() + 1 && name.starts_with(folder) &&
           name[folder.size()] == '/' && name.ends_with(suffix);
  };
  // A name qualifies when it starts with the folder and a slash, has more after them, and ends
  // with the suffix.
  return below(kChunksFolder, ".zst") || below(kIndexesFolder, ".idx");
}

}  // namespace kestrune
