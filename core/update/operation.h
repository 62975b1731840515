// The one owner of a background run.
//
// An Operation owns the worker thread, the cancellation token, the
// reporter's Reset and Finish, and a single slot for the result. The window,
// the command line and the tests start long work the same way and read the
// same Reporter snapshot; none of them resets or finishes a reporter itself.
//
// Guarantees:
// - at most one run at a time per Operation; Start refuses a second;
// - finishing is one transition: whoever sees Finished in a snapshot finds
//   the result with TakeResult, the finished run's last log line, and the
//   operation no longer running, so a follow-up can start at once;
// - the destructor cancels the run and joins the thread, so the worker never
//   outlives what it was given.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/update/progress.h"

namespace kestrune {

inline constexpr const char* kOperationRunning = "операция уже выполняется";

template <class T>
class Operation {
 public:
  using Body = std::function<Result<T>(const CancelToken&, Reporter&)>;

  explicit Operation(Reporter& reporter) : reporter_(reporter) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() {
    Cancel();
    join();
  }

  // Resets the reporter at `stage` and runs `body` on a new worker thread
  // with a fresh token (a child of `parent` when one is given).
  [[nodiscard]] Status Start(ProgressStage stage, Body body, const CancelToken* parent = nullptr) {
    // The reporter's lock, then this one: the order of the finish below. In
    // the other order a start and a finish could each wait for the other.
    bool started = reporter_.ResetIf(stage, [&] {
      std::lock_guard lock(mu_);
      if (running_)
        return false;
      token_ = parent ? parent->Child() : CancelToken();
      result_.reset();
      running_ = true;
      // The run before may still be on its way out after its finish; the new
      // worker joins it, so a follow-up started the moment the last run shows
      // finished never waits on the caller's thread.
      std::thread previous = std::move(thread_);
      thread_ = std::thread(
          [this, body = std::move(body), token = token_, previous = std::move(previous)]() mutable {
            if (previous.joinable())
              previous.join();
            Result<T> r = body(token, reporter_);
            Status status = r ? Status{} : Status(Fail(r.error()));
            // One transition: whoever sees Finished also finds the result in
            // the slot and the operation no longer running.
            reporter_.Finish(status, [&] {
              std::lock_guard inner(mu_);
              result_ = std::move(r);
              running_ = false;
            });
            done_.notify_all();
            if (afterFinishForTest_)
              afterFinishForTest_();
          });
      return true;
    });
    if (!started)
      return Fail(Error(kOperationRunning, Errc::kLockBusy));
    return {};
  }

  // Asks the running body to stop; it ends with the cancellation error.
  void Cancel() {
    std::optional<CancelToken> running;
    {
      std::lock_guard lock(mu_);
      if (running_)
        running = token_;
    }
    // Outside the lock: what the token wakes may log, and the finish takes
    // this lock while it holds the reporter's.
    if (running)
      running->Cancel();
  }

  bool Running() const {
    std::lock_guard lock(mu_);
    return running_;
  }

  // The result, once the body has returned; taken at most once.
  std::optional<Result<T>> TakeResult() {
    std::lock_guard lock(mu_);
    auto r = std::move(result_);
    result_.reset();
    return r;
  }

  // For tests: runs on the worker right after the finish, while the worker
  // is still alive; set before Start.
  void SetAfterFinishForTest(std::function<void()> hook) { afterFinishForTest_ = std::move(hook); }

  // Waits for the run to end and takes its result. For the command line and
  // tests; the window never waits.
  Result<T> Wait() {
    {
      std::unique_lock lock(mu_);
      done_.wait(lock, [&] { return !running_; });
    }
    join();
    auto r = TakeResult();
    if (!r)
      return Fail(Error("операция не запускалась"));
    return std::move(*r);
  }

 private:
  void join() {
    std::thread t;
    {
      std::lock_guard lock(mu_);
      t = std::move(thread_);
    }
    if (t.joinable())
      t.join();
  }

  Reporter& reporter_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::thread thread_;
  CancelToken token_;
  bool running_ = false;
  std::optional<Result<T>> result_;
  std::function<void()> afterFinishForTest_;
};

}  // namespace kestrune
