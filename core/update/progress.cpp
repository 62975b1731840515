#include "core/update/progress.h"

#include <cstdio>
#include <ctime>

namespace kestrune {

std::string ClockText(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_s(&t, &now);
  return t;
}

void Reporter::Reset(std::string stage) {
  std::lock_guard lock(mu_);
  state_ = Progress{};
  state_.Stage = std::move(stage);
  state_.Started = std::chrono::system_clock::now();
  logs_.clear();
}

void Reporter::Set(const std::function<void(Progress&)>& mutation) {
  std::lock_guard lock(mu_);
  mutation(state_);
}

void Reporter::append(std::string_view text, bool detailed) {
  std::lock_guard lock(mu_);
  std::tm now = clock_ ? clock_() : LocalNow();
  logs_.push_back({ClockText(now) + "  " + std::string(text), detailed});
  if (sink_) sink_(logs_.back().text, detailed);
  if (logs_.size() > kMaxLogLines) {
    logs_.erase(logs_.begin(), logs_.begin() + static_cast<std::ptrdiff_t>(logs_.size() - kMaxLogLines));
  }
}

void Reporter::Log(std::string_view text) {
  append(text, false);
}

void Reporter::LogDetail(std::string_view text) {
  append(text, true);
}

Snapshot Reporter::SnapshotWithDetails(bool details) const {
  std::lock_guard lock(mu_);
  Snapshot s;
  s.progress = state_;
  s.logs.reserve(logs_.size());
  for (const auto& e : logs_) {
    if (details || !e.detailed) s.logs.push_back(e.text);
  }
  return s;
}

void Reporter::Finish(const std::optional<Error>& error) {
  Set([&](Progress& p) {
    p.Finished = true;
    if (error) {
      p.Error = error->message();
      p.Stage = stage::kStopped;
    } else {
      p.Stage = stage::kDone;
      p.Error.clear();
    }
  });
  Log(error ? error->message() : std::string(kOperationFinished));
}

}  // namespace kestrune
