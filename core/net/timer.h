// A one-shot timer on the Windows thread pool, for bounds that must be
// stopped or pushed back while an operation runs (the fallback probe, the
// idle limit of long downloads).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrune {

// A one-shot timer that runs its callback on a pool thread once the
// duration passes without a Reset. Stop() and the destructor wait for a
// callback that is running.
class Timer {
 public:
  Timer(std::chrono::milliseconds duration, std::function<void()> fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Re-arms the timer with a new full duration. Returns false when it had
  // already fired (the callback ran and it is not re-armed).
  bool Reset(std::chrono::milliseconds duration);
  // Disarms the timer. Returns true when this stopped it before it fired.
  bool Stop();
  bool Fired() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
