/*
 * Keeps one hoverState per control id in an ordered map. hoverTo retargets a state and restarts
 * its clock from the current value, so a reversal mid-way continues from where it is. animate
 * moves each unfinished value along an ease-out curve, and moving tells the caller whether to keep
 * the hover timer.
 */
#include "ui/hover.h"

#include <algorithm>

namespace kestrune::ui {

bool HoverAnimation::hoverTo(int id, double target) {
  // operator[] creates a zeroed state for a new id, so a first hover starts from 0.
  hoverState& st = states_[id];
  if (st.target == target)
    return false;
  st.from = st.value;
  st.target = target;
  st.started = now();
  return true;
}

std::vector<int> HoverAnimation::animate() {
  std::vector<int> changed;
  auto t = now();
  for (auto& [id, st] : states_) {
    if (st.value == st.target)
      continue;
    double c = std::chrono::duration<double>(t - st.started) /
               std::chrono::duration<double>(kHoverDuration);
    c = std::clamp(c, 0.0, 1.0);
    if (c >= 1) {
      st.value = st.target;
    } else {
      // Quadratic ease-out: at c = 0.5, eased is 0.75, so the value covers three quarters of the
      // way by half the time.
      double eased = 1 - (1 - c) * (1 - c);
      st.value = st.from + (st.target - st.from) * eased;
    }
    changed.push_back(id);
  }
  return changed;
}

bool HoverAnimation::moving() const {
  return std::any_of(states_.begin(), states_.end(),
                     [](const auto& e) { return e.second.value != e.second.target; });
}

double HoverAnimation::value(int id) const {
  // find rather than operator[], so a lookup never inserts a state.
  auto it = states_.find(id);
  return it == states_.end() ? 0 : it->second.value;
}

}  // namespace kestrune::ui
