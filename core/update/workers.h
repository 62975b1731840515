// The one worker pool of the update engine, the packer and the publisher.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/cancel.h"
#include "core/base/error.h"

namespace kestrune {

using WorkerJob = std::function<Status(const CancelToken& token, std::int64_t index)>;

// Runs `job` for every index 0..items-1 on WorkerCount(workers) threads, in
// increasing order of hand-out. The first error wins and cancels the rest:
// indexes not yet handed out are never run, and running jobs see the
// cancelled token. Returns the first error, else the caller's cancellation.
Status RunWorkers(const CancelToken& token,
                  std::int64_t workers,
                  std::int64_t items,
                  const WorkerJob& job);

}  // namespace kestrune
