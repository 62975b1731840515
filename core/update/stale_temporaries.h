// Temporaries that an interrupted installation leaves behind. An install
// writes ".update-" plus a random suffix beside its target and renames it
// into place; a kill before the rename leaves the temporary, up to the size
// of the file, and nothing else would ever remove it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/update/manifest.h"

namespace kestrune {

inline constexpr const char* kInstallTempPrefix = ".update-";

// Whether `name` is exactly an install temporary's name: the prefix and the
// 16 lower-case hexadecimal digits of the random suffix. Other files that
// merely start with the prefix are not ours to delete.
bool installTemporaryName(std::string_view name);

// Deletes the install temporaries that earlier runs left in the client
// folder and in the folders of the listed files (and their parents), and
// returns how many it deleted. The caller holds the folder's lock, so no
// running installation owns one of them. A folder that is a link, junction
// or other reparse point is not entered, and only regular files are
// deleted: the clean-up never reaches outside the client folder. Failures
// are skipped; a temporary that stays is removed by a later run.
std::int64_t removeStaleTemporaries(const std::filesystem::path& client,
                                    const std::vector<Entry>& entries);

}  // namespace kestrune
