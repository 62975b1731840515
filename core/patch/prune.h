// Pruning: removing archives nobody needs any more, from the output folder
// and from the publish targets.
//
// An archive goes only when none of the last prune_keep_lists lists
// published to a target names it (nor the current link.csv), and it has
// not been needed for prune_grace_days: a player who fetched an older list
// just before a publish still finds every archive of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/patch/publisher.h"
#include "core/settings/settings.h"
#include "core/update/progress.h"

namespace kestrune {

struct PruneOptions {
  TargetChoice targets;
  bool dryRun = false;  // only list what would go
  bool local = true;    // prune the output folder too
};

struct PrunedFile {
  std::string path;  // below the output folder or the target's archive folder
  std::int64_t size = -1;
};

// One place pruned: the output folder or a target.
struct PrunedPlace {
  std::string name;
  std::vector<PrunedFile> removed;  // or, on a dry run, what would go
  std::int64_t kept = 0;            // archives that stay
};

struct PruneReport {
  std::vector<PrunedPlace> places;
};

// Takes the output folder's lock and prunes.
Result<PruneReport> Prune(const CancelToken& token,
                          const Settings& settings,
                          Reporter& reporter,
                          const PruneOptions& options);

// Whether a name below an archive folder is something pruning may remove:
// an archive, or the leftover of an interrupted upload of one.
bool prunableName(std::string_view name);
// The same for a path below an archive folder, which also takes in the
// chunk store's chunks and indexes (and leftovers of their uploads).
bool prunablePath(std::string_view rel);

}  // namespace kestrune
