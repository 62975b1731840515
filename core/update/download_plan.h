// What an update will download and how much disk it needs at its peak,
// known before the first byte is fetched: the window and the CLI show it,
// and the run refuses to start when a drive lacks the space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

inline constexpr const char* kToDownloadFormat = "Будет загружено: %s";
inline constexpr const char* kPeakSpaceFormat = "Нужно места на диске %s: %s";
inline constexpr const char* kNoSpaceFormat =
    "недостаточно места на диске %s: нужно %s, свободно %s, не хватает %s";

// One file the run will install.
struct PlannedFile {
  std::string cacheName;  // archives of the same name are fetched once
  std::int64_t archiveSize = 0;
  std::int64_t held = 0;      // bytes of the archive already in the cache
  bool inMemory = false;      // the archive never touches the cache folder
  bool keptInCache = false;   // the archive stays in the cache after install
  std::int64_t size = 0;      // the installed file
  std::int64_t replaced = 0;  // the file it replaces (0: none)
};

struct DownloadPlan {
  std::int64_t files = 0;
  // Bytes to fetch over the network.
  std::int64_t downloadBytes = 0;
  // The most the run adds to the cache folder and to the client folder at
  // any moment: archives (and their parts) in the cache, and in the client
  // folder the new files' growth plus the temporaries that stand beside the
  // files they replace until the replace.
  std::int64_t cachePeak = 0;
  std::int64_t clientPeak = 0;
};

// The plan of `files` for a run with `threads` downloads at once. Bounds,
// not a simulation: where the order of the work matters the largest
// `threads` items are counted as being at work at the same time.
DownloadPlan PlanDownload(const std::vector<PlannedFile>& files, std::int64_t threads);

// The space one drive must offer.
struct DriveNeed {
  std::string drive;             // as the system names it ("C:\", a mount folder)
  std::filesystem::path folder;  // an existing folder on it
  std::int64_t bytes = 0;
  std::int64_t free = -1;  // free for this user; -1 when not known
};

// The drives of the client and cache folders with what the plan needs on
// each (one entry when both lie on one drive). A folder that does not exist
// yet is looked up through its nearest existing parent.
std::vector<DriveNeed> DriveNeeds(const DownloadPlan& plan,
                                  const std::filesystem::path& client,
                                  const std::filesystem::path& cache);

// kNoSpaceFormat for the first drive that lacks the space, naming it and the
// amount missing; a drive whose free space is not known passes.
Status CheckSpace(const std::vector<DriveNeed>& needs);

}  // namespace kestrune
