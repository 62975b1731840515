/*
 * Turns the files of a run into byte counts and checks those counts against the drives.
 * PlanDownload sums what must still be fetched and bounds how much the cache and client folders
 * grow at their peak, counting only the `threads` largest transient items as present at once.
 * DriveNeeds maps the client and cache folders to their volumes, merging the two when they share
 * one, and asks each volume for its free space. CheckSpace then compares need and free space for
 * each drive, so each step takes the previous one's result.
 */
#include "core/update/download_plan.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/utf.h"
#include "core/platform/files.h"

namespace kestrune {

namespace {

// The sum of the `n` largest values.
std::int64_t largest(std::vector<std::int64_t> values, std::int64_t n) {
  // `n` is clamped to [0, size], so a count of zero or below sums nothing and a count above the
  // list sums all of it. For example, {5, 9, 2} with n 2 moves 9 and 5 to the front and returns
  // 14.
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(values.size())));
  std::partial_sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                    values.end(), std::greater<>());
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += values[i];
  return sum;
}

// Climbs towards the root until a path that exists as a folder is found; if none exists, the
// topmost path reached is returned as it stands.
std::filesystem::path existingFolder(std::filesystem::path p) {
  for (;;) {
    DWORD attrs = GetFileAttributesW(Win32Path(p).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return p;
    auto parent = p.parent_path();
    // A root is its own parent, so this comparison ends the climb there.
    if (parent.empty() || parent == p)
      return p;
    p = std::move(parent);
  }
}

std::string driveOf(const std::filesystem::path& folder) {
  wchar_t volume[MAX_PATH + 1] = {};
  // When the volume query fails, the path's own root is used instead.
  if (GetVolumePathNameW(folder.c_str(), volume, MAX_PATH))
    return Narrow(volume);
  return PathText(folder.root_path());
}

std::int64_t freeBytes(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  // Returns -1 when the query fails, which CheckSpace lets pass. The first output is the space
  // free to the calling user, which disk quotas can make smaller than the volume's free space.
  if (!GetDiskFreeSpaceExW(Win32Path(folder).c_str(), &available, nullptr, nullptr))
    return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace

DownloadPlan PlanDownload(const std::vector<PlannedFile>& files, std::int64_t threads) {
  DownloadPlan plan;
  plan.files = static_cast<std::int64_t>(files.size());
  std::set<std::string> fetched;
  std::vector<std::int64_t> passing;  // archives that leave the cache after install
  std::vector<std::int64_t> beside;   // temporaries beside a replaced file
  for (const auto& f : files) {
    const std::int64_t missing = std::max<std::int64_t>(f.archiveSize - f.held, 0);
    // Entries that share an archive take turns on one download.
    if (f.inMemory || fetched.insert(Narrow(FoldPath(Widen(f.cacheName)))).second) {
      // An in-memory archive is counted for every entry. A cache archive is counted only for the
      // first entry whose case-folded cache name is new, so entries whose names differ only in
      // case add one download between them.
      plan.downloadBytes += missing;
      if (!f.inMemory) {
        // An archive kept in the cache stays for the whole run and adds to the peak outright. One
        // deleted after install exists only while it is in flight, so it goes to `passing`, of
        // which only the `threads` largest are counted.
        if (f.keptInCache)
          plan.cachePeak += missing;
        else
          passing.push_back(missing);
      }
    }
    // The client folder keeps the new file's excess over the old one. For example, size 10
    // replacing 4 adds 6 here, and min(10, 4) = 4 goes to `beside`: during the install the
    // temporary of 10 sits next to the old 4, which is 6 + 4 above the starting state.
    plan.clientPeak += std::max<std::int64_t>(f.size - f.replaced, 0);
    beside.push_back(std::min(f.size, f.replaced));
  }
  plan.cachePeak += largest(std::move(passing), threads);
  plan.clientPeak += largest(std::move(beside), threads);
  return plan;
}

std::vector<DriveNeed> DriveNeeds(const DownloadPlan& plan,
                                  const std::filesystem::path& client,
                                  const std::filesystem::path& cache) {
  std::vector<DriveNeed> needs;
  // The client pair comes first, so when both folders lie on one drive the entry keeps the
  // client's folder and free space, and the cache bytes are added to it.
  for (auto [folder, bytes] : {std::pair{client, plan.clientPeak}, {cache, plan.cachePeak}}) {
    auto existing = existingFolder(folder);
    std::string drive = driveOf(existing);
    auto same = std::find_if(needs.begin(), needs.end(), [&](const DriveNeed& n) {
      return FoldPath(Widen(n.drive)) == FoldPath(Widen(drive));
    });
    if (same != needs.end()) {
      same->bytes += bytes;
      continue;
    }
    needs.push_back({drive, existing, bytes, freeBytes(existing)});
  }
  return needs;
}

Status CheckSpace(const std::vector<DriveNeed>& needs) {
  for (const auto& n : needs) {
    // A negative free count never fails the check. The loop stops at the first drive that is
    // short, so later drives go unreported.
    if (n.free >= 0 && n.free < n.bytes) {
      return Failf(kNoSpaceFormat, n.drive, SizeText(n.bytes), SizeText(n.free),
                   SizeText(n.bytes - n.free));
    }
  }
  return {};
}

}  // namespace kestrune
