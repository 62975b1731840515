// The one cancellation token of the program.
//
// A token is a cheap shared handle: copies observe and cancel the same state.
// A child token is cancelled with its parent (never the other way round) and
// inherits the parent's deadline. Long operations poll Cancelled()/Check()
// between steps, or sleep with WaitFor(), which wakes up at once on cancel.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/error.h"

namespace kestrune {

// The texts of the two cancellation errors; the player sees them translated.
// A time-out reaches players and administrators as a failure, so its text is
// the program's own; a stop is what the user asked for.
inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "время ожидания истекло";

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  // A new root token that is cancelled only by Cancel().
  CancelToken();

  // A child that is cancelled when this token is, or by its own Cancel().
  CancelToken Child() const;
  // A child that is also cancelled, with the deadline error, at `deadline`
  // (or at this token's own deadline, when that is earlier).
  CancelToken WithDeadline(Clock::time_point deadline) const;
  CancelToken WithTimeout(Clock::duration timeout) const;

  // Cancels this token and its children with "context canceled". Cancelling
  // twice keeps the first error.
  void Cancel() const;
  // Cancels with a given error (used by timers that bound an operation).
  void CancelWith(Error reason) const;

  bool Cancelled() const;
  // The cancellation or deadline error, or nothing while the token is live.
  std::optional<Error> Err() const;
  // Status form of Err(), for early returns.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps up to `d`; returns false when the token was cancelled first.
  bool WaitFor(Clock::duration d) const;

  // Calls `fn` once when the token is cancelled (at once when it already is),
  // on the thread that cancels. The returned handle unregisters the callback
  // when destroyed or assigned over; when the callback is running on another
  // thread at that moment, the drop waits for it to end, so whatever `fn`
  // captured may be freed right after the handle is gone. A callback may
  // drop its own handle. Keep the handle as long as the captures live.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    // Unregisters now (waiting for a running callback, as the destructor does).
    void reset();

    struct State;

   private:
    friend class CancelToken;
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Subscription OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrune
