// The patch packer: one ZIP archive per client file and the file list
// link.csv. Unchanged files keep their archives; new archives are made in a
// staging folder and moved into place in one commit step with a rollback,
// and link.csv is written last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/platform/safe_paths.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

inline constexpr const char* kStagePrefix = ".pack-stage-";
inline constexpr const char* kRollbackPrefix = ".rollback-";

// Packs the client folder into the output folder and, with upload_after_pack,
// publishes the result while still holding the output folder's lock. Returns
// the entries sorted by path. When packing succeeded but publishing failed,
// the publishing error is returned and `packed` (when given) holds the
// entries.
Result<std::vector<Entry>> Pack(const CancelToken& token,
                                const Settings& settings,
                                Reporter& reporter,
                                std::vector<Entry>* packed = nullptr);

// Makes the archive of one file in `staging` and fills the entry's hashes,
// sizes, archive name and level. `entry.Path` and `entry.Size` must be set.
Status packOne(const CancelToken& token,
               const std::filesystem::path& source,
               const std::filesystem::path& staging,
               int level,
               Entry& entry,
               bool forceZip64 = false,
               SafeJoiner* join = nullptr);

// Refuses archive paths that would collide with link.csv or with each other
// (an archive named like a folder of another archive).
Status validateArchivePaths(const std::filesystem::path& output,
                            const std::filesystem::path& manifest,
                            const std::vector<std::string>& files);

struct commitResult {
  bool keepStaging = false;  // backups could not all be restored and stay there
  Status status;
};

// Moves the staged archives over their destinations, old ones aside into a
// backup folder inside `staging`, then writes link.csv. On failure every
// replacement is undone, newest first.
commitResult commitPackedArchives(const CancelToken& token,
                                  const std::filesystem::path& output,
                                  const std::filesystem::path& manifest,
                                  const std::filesystem::path& staging,
                                  const std::vector<Entry>& entries,
                                  const std::vector<std::filesystem::path>& staged,
                                  SafeJoiner* join = nullptr);

// Test hook: called on the packing thread after every chunk read from a
// source file, with the file's relative path and the bytes read so far, so
// that a test can change a file at a known point of its read. The program
// never sets it; set it only while no packing runs.
using SourceReadHook = std::function<void(const std::string& path, std::int64_t read)>;
void SetSourceReadHookForTest(SourceReadHook hook);

}  // namespace kestrune
