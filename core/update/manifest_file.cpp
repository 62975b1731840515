// Reading and writing link.csv on disk.
#include <algorithm>

#include "core/platform/atomic_file.h"
#include "core/platform/io.h"
#include "core/update/manifest.h"

namespace kestrune {

// The open error is returned unchanged; otherwise the file goes through ReadManifestWithinLimit,
// so the 64 MiB cap and the full validation apply.
Result<std::vector<Entry>> LoadManifest(const std::filesystem::path& path) {
  auto f = OpenForRead(path);
  if (!f)
    return Fail(f.error());
  FileReader file(*f);
  return ReadManifestWithinLimit(file);
}

Status SaveManifest(const std::filesystem::path& path, std::vector<Entry>& entries) {
  // Compares with std::string's operator<, which is byte order; the stable sort keeps rows with
  // equal paths in their given order, and the caller's vector stays sorted afterwards.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  return atomicWrite(path, FormatManifest(entries), kModePublic, AtomicReplace);
}

}  // namespace kestrune
