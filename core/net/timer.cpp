#include "core/net/timer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kestrune {

struct Timer::Impl {
  PTP_TIMER timer = nullptr;
  std::function<void()> fire;
  std::mutex mu;  // orders Reset/Stop against each other
  enum State { kArmed, kFired, kStopped };
  std::atomic<int> state{kArmed};

  static void CALLBACK Callback(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
    auto* self = static_cast<Impl*>(context);
    int expected = kArmed;
    if (!self->state.compare_exchange_strong(expected, kFired))
      return;
    if (self->fire)
      self->fire();
  }

  void arm(std::chrono::milliseconds d) {
    // A negative due time is relative, in 100 ns units; 0 would mean "now"
    // only as an absolute time, so a zero duration becomes one tick.
    std::int64_t ticks = std::max<std::int64_t>(1, d.count() * 10000);
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-ticks);
    FILETIME ft{due.LowPart, due.HighPart};
    SetThreadpoolTimer(timer, &ft, 0, 0);
  }

  void disarm() {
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
    impl_->disarm();
    CloseThreadpoolTimer(impl_->timer);
  }
}

bool Timer::Reset(std::chrono::milliseconds duration) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->timer || impl_->state == Impl::kFired)
    return false;
  impl_->state = Impl::kArmed;
  impl_->arm(duration);
  return true;
}

bool Timer::Stop() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->timer)
    return false;
  impl_->disarm();
  // The callback may have run just before the timer was disarmed; from here
  // on it cannot start any more.
  int expected = Impl::kArmed;
  return impl_->state.compare_exchange_strong(expected, Impl::kStopped);
}

bool Timer::Fired() const {
  return impl_->state == Impl::kFired;
}

}  // namespace kestrune
