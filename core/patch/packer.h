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
#include "core/patch/publisher.h"
#include "core/platform/safe_paths.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

inline constexpr const char* kStagePrefix = ".pack-stage-";
inline constexpr const char* kRollbackPrefix = ".rollback-";
// Where content-named archives are written before their name is known.
inline constexpr const char* kNewArchivesFolder = ".new";

// Packs the client folder into the output folder and, with upload_after_pack,
// publishes the result while still holding the output folder's lock. Returns
// the entries sorted by path. When packing succeeded but publishing failed,
// the publishing error is returned and `packed` (when given) holds the
// entries.
Result<std::vector<Entry>> Pack(const CancelToken& token,
                                const Settings& settings,
                                Reporter& reporter,
                                std::vector<Entry>* packed = nullptr);

// How archives are named: by the file's path ("system/L2.exe.zip"), or by
// their content ("objects/ab/<SHA-256 of the archive>.zip", so identical
// files share one archive and an archive's name never holds other bytes).
enum class ArchiveNaming { kPath, kContent };

// The naming that settings ask for (archive_layout).
ArchiveNaming archiveNaming(const Settings& settings);

// Makes the archive of one file in `staging` and fills the entry's hashes,
// sizes, archive name and level. `entry.Path` and `entry.Size` must be set.
// A content-named archive that `staging` already holds (the same bytes from
// another file) is kept as it is. `content`, when given, also receives the
// file's bytes as they are read (the chunk store cuts them in this pass).
Status packOne(const CancelToken& token,
               const std::filesystem::path& source,
               const std::filesystem::path& staging,
               int level,
               Entry& entry,
               bool forceZip64 = false,
               SafeJoiner* join = nullptr,
               ArchiveNaming naming = ArchiveNaming::kPath,
               Writer* content = nullptr);

// Refuses archive paths that would collide with link.csv or with each other
// (an archive named like a folder of another archive).
Status validateArchivePaths(const std::filesystem::path& output,
                            const std::filesystem::path& manifest,
                            const std::vector<std::string>& files);

// Refuses a link.csv path inside a folder of content-named objects below
// the output folder (the archives' by default).
Status validateObjectFolder(const std::filesystem::path& output,
                            const std::filesystem::path& manifest,
                            std::string_view folder = kObjectsFolder);

struct commitResult {
  bool keepStaging = false;  // backups could not all be restored and stay there
  Status status;
};

// Moves the staged archives over their destinations, old ones aside into a
// backup folder inside `staging`, then writes link.csv. On failure every
// replacement is undone, newest first. A content-named archive that the
// output holds already is left as it is (its name says it is the same).
commitResult commitPackedArchives(const CancelToken& token,
                                  const std::filesystem::path& output,
                                  const std::filesystem::path& manifest,
                                  const std::filesystem::path& staging,
                                  const std::vector<Entry>& entries,
                                  const std::vector<std::filesystem::path>& staged,
                                  SafeJoiner* join = nullptr,
                                  ArchiveNaming naming = ArchiveNaming::kPath);

// link.csv as the file page edits it: its entries and the digest of the
// bytes they were read from.
struct EditedManifest {
  std::vector<Entry> entries;
  std::string sha256;
};
Result<EditedManifest> LoadManifestForEdit(const std::filesystem::path& path);

// Saves entries edited on the file page, under the output folder's lock,
// only when link.csv still holds the bytes they were read from (digest
// `loadedSHA256`): a pack or another editor that wrote it meanwhile is
// never overwritten. On success `loadedSHA256` becomes the new digest.
inline constexpr const char* kManifestChangedText =
    "link.csv изменился на диске после загрузки (новый патч или другое окно); изменения не "
    "сохранены, список перечитан";
Status SaveEditedManifest(const Settings& settings,
                          std::string& loadedSHA256,
                          std::vector<Entry>& entries);

// Test hook: called on the packing thread after every chunk read from a
// source file, with the file's relative path and the bytes read so far, so
// that a test can change a file at a known point of its read. The program
// never sets it; set it only while no packing runs.
using SourceReadHook = std::function<void(const std::string& path, std::int64_t read)>;
void SetSourceReadHookForTest(SourceReadHook hook);

}  // namespace kestrune
