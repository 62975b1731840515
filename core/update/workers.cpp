/*
 * Runs a job over indexes 0..items-1 on a pool of threads that each claim the next index from a
 * shared atomic counter. A failing job records its error under a mutex, keeping only the first,
 * and cancels a child token so the other workers stop before claiming more.
 */
#include "core/update/workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/settings/settings.h"

namespace kestrune {

Status RunWorkers(const CancelToken& token,
                  std::int64_t workers,
                  std::int64_t items,
                  const WorkerJob& job) {
  // Cancelling the child stops the workers after a failure without cancelling the caller's token.
  CancelToken child = token.Child();
  std::atomic<std::int64_t> next{0};
  std::mutex mu;
  std::optional<Error> first;

  auto worker = [&] {
    for (;;) {
      if (child.Cancelled())
        return;
      std::int64_t index = next.fetch_add(1);
      if (index >= items)
        return;
      Status result = job(child, index);
      if (!result) {
        {
          std::lock_guard lock(mu);
          if (!first)
            first = result.error();
        }
        child.Cancel();
        return;
      }
    }
  };

  // No more threads than items: starting one costs more under Wine than a
  // small job does.
  auto count = std::clamp<std::int64_t>(items, 0, WorkerCount(workers));
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    threads.emplace_back(worker);
  threads.clear();  // joins

  Status out;
  // A job error takes precedence; with none, a cancelled caller token still fails the run even if
  // every item finished.
  if (first) {
    out = Fail(*first);
  } else if (auto err = token.Err()) {
    out = Fail(*err);
  }
  child.Cancel();
  return out;
}

}  // namespace kestrune
