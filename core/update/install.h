// Installing one file from its patch archive: streamed, hashed while copied,
// written to a ".update-" temporary and moved into place in one rename, so
// the game folder never holds a partially written file.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/platform/safe_paths.h"
#include "core/update/archive_entry.h"
#include "core/update/manifest.h"

namespace kestrune {

// What an installation reports when the target is at fault.
inline constexpr const char* kNameTooLongFormat = "имя файла слишком длинное для папки: %s";

// Installs the one file of the archive at the entry's path below `client`.
// With Force the target is replaced; without it an existing file is kept.
// A run that installs many files passes its joiner for `client`, whose path
// it has checked itself: the target's folders are then checked for links
// once per run when the install starts, and up to `client` (not above) just
// before the rename. Without one every check walks up to the volume root.
Status installArchive(const CancelToken& token,
                      const std::filesystem::path& archive,
                      const std::filesystem::path& client,
                      const Entry& entry,
                      SafeJoiner* joiner = nullptr);

// The same for an archive held in memory.
Status installArchiveBytes(const CancelToken& token,
                           std::string_view archive,
                           const std::filesystem::path& client,
                           const Entry& entry,
                           SafeJoiner* joiner = nullptr);

}  // namespace kestrune
