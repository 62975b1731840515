// Files a patch no longer ships. An administrator names the folders and
// patterns the patch manages ("managed_paths"); after an update installed
// every listed file, a file inside them that the list does not name is
// removed from the player's folder. Nothing else is ever removed: with the
// setting empty (the default) an update removes nothing at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/settings/validate.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

// One log line per removed file (or per file that stays because it cannot be
// removed), and the run's count: in the log, the CLI's summary and, after
// "Готово", the window's status.
inline constexpr const char* kDroppedRemovedFormat = "Удалён файл, которого нет в патче: %s";
inline constexpr const char* kDroppedKeptFormat =
    "Не удалось удалить файл, которого нет в патче: %s";
inline constexpr const char* kDroppedCountFormat = "Удалено файлов, которых нет в патче: %d";
inline constexpr const char* kDoneDroppedFormat = "Готово. Удалено файлов, которых нет в патче: %d";
// What `kestrune-cli update --dry-run` says of the same files.
inline constexpr const char* kDroppedWouldRemoveFormat =
    "Будет удалён файл, которого нет в патче: %s";
inline constexpr const char* kDroppedWouldCountFormat =
    "Будет удалено файлов, которых нет в патче: %d";

// What a removal pass must never touch, besides the listed files.
struct DroppedFilesScope {
  std::filesystem::path client;  // the walk's root, checked for links by the caller
  std::filesystem::path cache;   // the update cache, wherever it lies
  std::filesystem::path executable;
  std::filesystem::path settingsFile;
  std::vector<std::string> managed;   // managed_paths
  std::vector<std::string> optional;  // keep_existing_files
};

// Whether a relative path (with "/") is one the pass may remove when the
// list does not name it: inside a managed pattern, and neither one of the
// program's own files nor an optional one.
bool DroppedCandidate(const DroppedFilesScope& scope, std::string_view rel);

// Walks the client folder and removes every regular file that is a
// candidate and not listed in `entries`. Folders that are links, junctions
// or other reparse points are not entered, and a file that is one is never
// removed; every removal is checked again (SecureJoin, attributes without
// following) just before it. Each removal is logged; a file that cannot be
// removed (in use) is logged and kept. Returns the number removed; only a
// cancelled token fails it.
Result<std::int64_t> RemoveDroppedFiles(const CancelToken& token,
                                        const DroppedFilesScope& scope,
                                        const std::vector<Entry>& entries,
                                        Reporter& reporter);

// The files RemoveDroppedFiles would remove now, found by the same walk and
// left in place (relative paths with "/", in the walk's order).
Result<std::vector<std::string>> FindDroppedFiles(const CancelToken& token,
                                                  const DroppedFilesScope& scope,
                                                  const std::vector<Entry>& entries);

// The packer's warnings about managed patterns that cover files players
// commonly change: files the patch leaves out by its ignore rules
// (`leftOut`: relative paths the packer's walk skipped for them, a folder
// with a trailing "/"), and files with an ignored extension anywhere inside
// a managed folder. Such files never enter link.csv, so every player's copy
// would be removed. One line per managed pattern, with up to three examples.
std::vector<std::string> ManagedPathWarnings(const std::vector<std::string>& managed,
                                             const std::vector<std::string>& optional,
                                             const std::vector<std::string>& ignoreExtensions,
                                             const std::vector<std::string>& leftOut);

}  // namespace kestrune
