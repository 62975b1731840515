// Fetching one archive of the file list from a mirror: into the cache, where
// a broken-off transfer resumes from its ".part" file, or whole into memory.
// Both check the archive's SHA-256 as the bytes arrive, give up on a server
// that stays silent for the time-out, and say how many bytes are held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/update/manifest.h"

namespace kestrune {

// Hears how many bytes of the archive are held now (it goes down when a
// server restarts the file).
using HeldBytes = std::function<void(std::int64_t)>;

// Archives up to this size are held in memory between download and install
// when the cache does not keep them: they are no larger than one copy buffer,
// and a trip through the cache folder (create, rename, open, delete) cost
// more than the transfer of such a file.
inline constexpr std::int64_t kSmallArchive = 256 << 10;

// Brings the archive of `entry` to `target`, resuming `target` + ".part",
// which becomes `target` once the archive is complete and checked.
Status DownloadArchive(const CancelToken& token,
                       HTTPClient& client,
                       const std::string& url,
                       const std::filesystem::path& target,
                       std::int64_t timeoutSeconds,
                       const HeldBytes& onHeld,
                       const Entry& entry);

// Fetches the archive of `entry` whole into `bytes` (nothing is resumed and
// nothing touches the disk).
Status DownloadArchiveToMemory(const CancelToken& token,
                               HTTPClient& client,
                               const std::string& url,
                               std::int64_t timeoutSeconds,
                               const HeldBytes& onHeld,
                               const Entry& entry,
                               std::string& bytes);

}  // namespace kestrune
