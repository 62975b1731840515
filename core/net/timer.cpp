#include "core/net/timer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kestrune {

struct Timer::Impl {
  using Clock = std::chrono::steady_clock;

  PTP_TIMER timer = nullptr;
  std::function<void()> fire;
  std::mutex mu;  // orders Reset/Stop against each other
  enum State { kArmed, kFired, kStopped };
  std::atomic<int> state{kArmed};
  // When the bound runs out, and when the pool timer is set to go off. A
  // Reset that only pushes the bound later (every read of a download does)
  // just moves `deadline`; the callback, finding it early, sets itself again
  // for the rest. Re-arming the pool timer on every read cost a wake of the
  // pool's timer thread each time.
  std::atomic<std::int64_t> deadline{0};
  std::atomic<std::int64_t> due{0};

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
  }

  static void CALLBACK Callback(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
    auto* self = static_cast<Impl*>(context);
    for (;;) {
      if (self->state != kArmed)
        return;
      std::int64_t dl = self->deadline;
      std::int64_t t = now();
      if (t >= dl)
        break;
      self->set(dl, dl - t);
      // A Reset between the read and the arm may have set an earlier bound
      // and armed for it; arm again for whatever holds now.
      if (self->deadline == dl)
        return;
    }
    int expected = kArmed;
    if (!self->state.compare_exchange_strong(expected, kFired))
      return;
    if (self->fire)
      self->fire();
  }

  // Sets the pool timer to go off in `left` nanoseconds, at `at`.
  void set(std::int64_t at, std::int64_t left) {
    due = at;
    // A negative due time is relative, in 100 ns units; 0 would mean "now"
    // only as an absolute time, so a zero duration becomes one tick.
    std::int64_t ticks = std::max<std::int64_t>(1, left / 100);
    ULARGE_INTEGER when;
    when.QuadPart = static_cast<ULONGLONG>(-ticks);
    FILETIME ft{when.LowPart, when.HighPart};
    SetThreadpoolTimer(timer, &ft, 0, 0);
  }

  void arm(std::chrono::milliseconds d) {
    std::int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    std::int64_t at = now() + left;
    deadline = at;
    set(at, left);
  }

  void disarm() {
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    // A callback that was running may have set the timer again before it
    // saw the new state; none can from here on.
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
  }
};

Timer::Timer(std::chrono::milliseconds duration, std::function<void()> fire)
    : impl_(std::make_unique<Impl>()) {
  impl_->fire = std::move(fire);
  impl_->timer = CreateThreadpoolTimer(&Impl::Callback, impl_.get(), nullptr);
  if (!impl_->timer) {
    // Without a pool timer the bound cannot be kept: fire at once, so that
    // the operation it guards stops rather than running unbounded.
    impl_->state = Impl::kFired;
    if (impl_->fire)
      impl_->fire();
    return;
  }
  impl_->arm(duration);
}

Timer::~Timer() {
  if (impl_->timer) {
    // Not armed any more: a callback that starts now neither fires nor sets
    // the timer again.
    impl_->state = Impl::kStopped;
    impl_->disarm();
    CloseThreadpoolTimer(impl_->timer);
  }
}

bool Timer::Reset(std::chrono::milliseconds duration) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->timer || impl_->state == Impl::kFired)
    return false;
  std::int64_t at =
      Impl::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  if (impl_->state == Impl::kArmed && at >= impl_->due) {
    impl_->deadline = at;  // the callback finds it and waits on
    return true;
  }
  impl_->state = Impl::kArmed;
  impl_->arm(duration);
  return true;
}

bool Timer::Stop() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->timer)
    return false;
  // A callback that fired first keeps its state; one that starts from here
  // on neither fires nor sets the timer again.
  int expected = Impl::kArmed;
  bool stopped = impl_->state.compare_exchange_strong(expected, Impl::kStopped);
  impl_->disarm();
  return stopped;
}

bool Timer::Fired() const {
  return impl_->state == Impl::kFired;
}

}  // namespace kestrune
