#include "core/base/cancel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune {

struct CancelToken::Subscription::State {
  std::mutex mu;
  std::condition_variable idle;
  std::function<void()> fn;  // emptied when unregistered or taken to run
  // Set while the callback runs, with the thread that runs it: dropping the
  // subscription waits for the end of a running callback, since what the
  // callback captured may be freed right after the drop.
  bool running = false;
  std::thread::id runner;
};

struct CancelToken::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  // Mirrors of `err` and `deadline` for the look without the lock: workers
  // ask a shared token between every piece of work, and under contention
  // the lock costs more than the work.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> hasDeadline{false};
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::weak_ptr<Subscription::State>> subscribers;
};

namespace {

// Runs a subscriber's callback once, marked as running for its drop.
void runSubscriber(CancelToken::Subscription::State& sub) {
  std::function<void()> fn;
  {
    std::lock_guard lock(sub.mu);
    fn.swap(sub.fn);
    if (!fn)
      return;
    sub.running = true;
    sub.runner = std::this_thread::get_id();
  }
  fn();
  // The function object is destroyed before the drop may go on: it holds
  // the captures the dropping side is about to free.
  fn = nullptr;
  {
    std::lock_guard lock(sub.mu);
    sub.running = false;
  }
  sub.idle.notify_all();
}

void cancelState(const std::shared_ptr<CancelToken::State>& s, const Error& reason) {
  std::vector<std::weak_ptr<CancelToken::State>> children;
  std::vector<std::weak_ptr<CancelToken::Subscription::State>> subscribers;
  {
    std::lock_guard lock(s->mu);
    if (s->err)
      return;
    s->err = reason;
    s->cancelled.store(true, std::memory_order_release);
    children.swap(s->children);
    subscribers.swap(s->subscribers);
  }
  s->cv.notify_all();
  for (auto& w : subscribers) {
    if (auto sub = w.lock())
      runSubscriber(*sub);
  }
  for (auto& w : children) {
    if (auto c = w.lock())
      cancelState(c, reason);
  }
}

Error deadlineError() {
  return Error(kDeadlineText, Errc::kDeadlineExceeded);
}

// Fires a passed deadline lazily, on the first look after it.
void checkDeadline(const std::shared_ptr<CancelToken::State>& s) {
  std::optional<CancelToken::Clock::time_point> deadline;
  {
    std::lock_guard lock(s->mu);
    if (s->err)
      return;
    deadline = s->deadline;
  }
  if (deadline && CancelToken::Clock::now() >= *deadline)
    cancelState(s, deadlineError());
}

}  // namespace

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::Child() const {
  auto child = std::make_shared<State>();
  std::optional<Error> parent_err;
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
    child->hasDeadline.store(child->deadline.has_value(), std::memory_order_relaxed);
    parent_err = state_->err;
    if (!parent_err) {
      // Drop entries of children that are gone, so long-lived parents stay small.
      auto& v = state_->children;
      v.erase(std::remove_if(v.begin(), v.end(), [](auto& w) { return w.expired(); }), v.end());
      v.push_back(child);
    }
  }
  if (parent_err) {
    child->err = parent_err;
    child->cancelled.store(true, std::memory_order_relaxed);
  }
  return CancelToken(child);
}

CancelToken CancelToken::WithDeadline(Clock::time_point deadline) const {
  CancelToken child = Child();
  std::lock_guard lock(child.state_->mu);
  if (!child.state_->deadline || deadline < *child.state_->deadline) {
    child.state_->deadline = deadline;
    child.state_->hasDeadline.store(true, std::memory_order_release);
  }
  return child;
}

CancelToken CancelToken::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

void CancelToken::Cancel() const {
  cancelState(state_, Error(kCanceledText, Errc::kCanceled));
}

void CancelToken::CancelWith(Error reason) const {
  cancelState(state_, std::move(reason));
}

bool CancelToken::Cancelled() const {
  if (state_->cancelled.load(std::memory_order_acquire))
    return true;
  if (!state_->hasDeadline.load(std::memory_order_acquire))
    return false;
  return Err().has_value();
}

std::optional<Error> CancelToken::Err() const {
  if (!state_->cancelled.load(std::memory_order_acquire) &&
      !state_->hasDeadline.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  checkDeadline(state_);
  std::lock_guard lock(state_->mu);
  return state_->err;
}

Status CancelToken::Check() const {
  if (auto e = Err())
    return Fail(*e);
  return {};
}

std::optional<CancelToken::Clock::time_point> CancelToken::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool CancelToken::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  for (;;) {
    if (state_->err)
      return false;
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake)
      wake = *state_->deadline;
    if (Clock::now() >= wake)
      break;
    state_->cv.wait_until(lock, wake);
  }
  bool deadline_passed = state_->deadline && Clock::now() >= *state_->deadline;
  lock.unlock();
  if (deadline_passed) {
    cancelState(state_, deadlineError());
    return false;
  }
  return true;
}

void CancelToken::Subscription::reset() {
  if (!state_)
    return;
  std::function<void()> dropped;
  {
    std::unique_lock lock(state_->mu);
    dropped.swap(state_->fn);
    // A callback that drops its own subscription must not wait for itself.
    if (state_->running && state_->runner != std::this_thread::get_id())
      state_->idle.wait(lock, [&] { return !state_->running; });
  }
  state_.reset();
}

CancelToken::Subscription::~Subscription() {
  reset();
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelToken::Subscription CancelToken::OnCancel(std::function<void()> fn) const {
  Subscription sub;
  sub.state_ = std::make_shared<Subscription::State>();
  sub.state_->fn = std::move(fn);
  checkDeadline(state_);
  bool already = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->err) {
      already = true;
    } else {
      state_->subscribers.push_back(sub.state_);
    }
  }
  if (already)
    runSubscriber(*sub.state_);
  return sub;
}

}  // namespace kestrune
