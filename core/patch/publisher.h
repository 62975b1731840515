// Publishing a packed patch: on every enabled target, the archives the
// target lacks first (several connections in parallel, each under a
// temporary name renamed into place), then link.csv last, so the published
// list never names an archive that is not there.
#pragma once

#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/patch/publication.h"
#include "core/platform/lock.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

// The layouts of archive names in the output folder and on the targets.
inline constexpr const char* kLayoutContent = "content";  // objects/ab/<SHA-256>.zip
inline constexpr const char* kLayoutPath = "path";        // the file's path + ".zip"
// The folder of content-named archives.
inline constexpr const char* kObjectsFolder = "objects";

// The content name of an archive with this SHA-256: objects/ab/<sha>.zip.
std::string contentArchiveName(std::string_view archiveSHA256);
// Whether `archive` is the content name of an archive with this digest.
bool isContentArchiveName(std::string_view archive, std::string_view archiveSHA256);

// Which targets an operation works on.
struct TargetChoice {
  int only = 0;  // the target of that number (its ftp.N keys); 0: every enabled target
  // With `only`: work on it even when it is switched off (ftp.N.enabled).
  bool includeDisabled = false;
};

// The targets chosen, in configuration order, or why none may be used.
Result<std::vector<int>> ChooseTargets(const Settings& settings, const TargetChoice& choice);

struct TargetPublished {
  int number = 0;
  std::string name;
  PublishCounts counts;
};
struct PublishSummary {
  std::vector<TargetPublished> targets;
};

// Takes the lock of the output folder (pack_output_directory), after
// checking the folder as every packer and publisher path is checked; packs,
// publishes, pruning and saves of an edited list hold it.
Result<FolderLock> LockOutputFolder(const Settings& settings);

// Takes the output folder's lock, reads link.csv once, checks it against
// the archives and publishes exactly those bytes; releases the lock.
Result<PublishSummary> Publish(const CancelToken& token,
                               const Settings& settings,
                               Reporter& reporter,
                               const TargetChoice& choice = {});

// The work of Publish, for a caller that already holds the lock (the packer).
Result<PublishSummary> publish(const CancelToken& token,
                               const Settings& settings,
                               Reporter& reporter,
                               const TargetChoice& choice = {});

}  // namespace kestrune
