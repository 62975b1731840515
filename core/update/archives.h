// Names and addresses of the patch archives: one ZIP per listed file, stored
// below the archive base addresses and, once downloaded, in the player's
// cache folder.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/update/manifest.h"

namespace kestrune {

// The packer stores the archive of a file at the file's path plus this.
inline constexpr std::string_view kArchiveSuffix = ".zip";
inline constexpr std::string_view kArchiveHashQuery = "archive_sha256=";

// The archive's path below a base address: `Archive`, or for lists from
// before archive names were recorded, `legacyPattern` with every "{hash}"
// replaced by `Hash` and every "{path}" by `Path`. The name must pass
// SafeRelative (whose error is returned); it is returned in that form, with
// "/" separators.
Result<std::string> archiveName(const Entry& entry, std::string_view legacyPattern);

// The file name of a downloaded archive in the cache folder:
// ArchiveHash + ".zip", or Hash + "-" + ArchiveSize + ".zip".
std::string archiveCacheName(const Entry& entry);

// The address of the archive `name` (from archiveName) below one base
// address of the expanded archive_url list. The base's path is decoded,
// stripped of trailing "/", extended by "/" and the name and escaped afresh.
// When the archive is the packer's own (name == Path + ".zip") and its hash
// is known, "archive_sha256=" + ArchiveHash joins the query, so that a cache
// in front of the host never serves an older archive of the same name.
Result<std::string> archiveURL(std::string_view base, const Entry& entry, std::string_view name);

}  // namespace kestrune
