// A queue of capacity one between a worker and the window thread.
//
// The worker puts its one result and waits while the slot is full; the
// window thread takes without ever waiting. A put gives up when the
// worker's token is cancelled, so a worker whose window has gone away never
// blocks its own join.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/cancel.h"

namespace kestrune::ui {

template <class T>
class SingleSlot {
 public:
  // Puts `value`, waiting while the slot is full. Returns false (and drops
  // the value) when the slot is still full once `token` is cancelled.
  bool Put(T value, const CancelToken& token) {
    auto wake = token.OnCancel([this] {
      std::lock_guard lock(mu_);
      freed_.notify_all();
    });
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !value_ || token.Cancelled(); });
    if (value_)
      return false;
    value_ = std::move(value);
    return true;
  }

  // The value, if one is there; never waits.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    freed_.notify_all();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::optional<T> value_;
};

}  // namespace kestrune::ui
