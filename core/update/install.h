// Installing one file from its patch archive: streamed, hashed while copied,
// written to a ".update-" temporary and moved into place in one rename, so
// the game folder never holds a partially written file.
#pragma once

#include <filesystem>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/update/manifest.h"

namespace kestrune {

// Installs the one file of the archive at the entry's path below `client`.
// With Force the target is replaced; without it an existing file is kept.
Status installArchive(const CancelToken& token, const std::filesystem::path& archive,
                      const std::filesystem::path& client, const Entry& entry);

}  // namespace kestrune
