// The hover animation of the owner-drawn buttons: each button's hover value
// eases from where it is to its target over 140 ms. The clock is injected,
// so the animation is tested without a timer or a window.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace kestrune::ui {

struct hoverState {
  double from = 0;
  double value = 0;
  double target = 0;
  std::chrono::steady_clock::time_point started{};
};

inline constexpr std::chrono::milliseconds kHoverDuration{140};

class HoverAnimation {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  explicit HoverAnimation(NowFn now = nullptr) : now_(std::move(now)) {}

  // Starts a transition of `id` towards `target` (0 or 1) from its current
  // value. True when the hover timer must run.
  bool hoverTo(int id, double target);
  // One step of every moving state; returns the ids whose value changed.
  // When it returns with `moving()` false, the timer can stop.
  std::vector<int> animate();
  bool moving() const;
  // The current value (0 for a control that was never hovered).
  double value(int id) const;
  // Forgets a control (destroyed or disabled): it is drawn unhovered.
  void drop(int id) { states_.erase(id); }
  void clear() { states_.clear(); }

 private:
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  std::map<int, hoverState> states_;
  NowFn now_;
};

}  // namespace kestrune::ui
