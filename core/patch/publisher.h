// Publishing a packed patch: on every enabled target, all archives first
// (several connections in parallel, each under a temporary name renamed into
// place), then link.csv last, so the published list never names an archive
// that is not there yet.
#pragma once

#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

// Takes the output folder's lock, publishes, releases the lock. `only` > 0
// limits publishing to the target of that number, enabled or not.
Status Publish(const CancelToken& token,
               const Settings& settings,
               const std::vector<Entry>& entries,
               Reporter& reporter,
               int only = 0);

// The work of Publish, for a caller that already holds the lock (the packer).
Status publish(const CancelToken& token,
               const Settings& settings,
               const std::vector<Entry>& entries,
               Reporter& reporter,
               int only = 0);

}  // namespace kestrune
