/*
 * Implements Reporter: one mutex guards the progress record, a bounded log whose sequence numbers
 * keep growing, and the byte samples behind the windowed rate. Workers change progress with Set
 * and add lines with Log, while readers copy everything in one Snapshot under the same lock.
 * Finish closes a run in one locked step. Each line is stamped with the local time and queued for
 * the optional sink under mu_, then handed to the sink after mu_ is released.
 */
#include "core/update/progress.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kestrune {
namespace {

// The rate is measured over this window: long enough to smooth out the
// bursts of a few parallel downloads, short enough to follow a change.
constexpr auto kRateWindow = std::chrono::seconds(5);
// A Set arriving within 200 ms of the last sample only updates that sample's byte count. This
// keeps a 5 s window to about 25 samples.
constexpr auto kSampleEvery = std::chrono::milliseconds(200);
// Below this much measured time a rate says nothing.
constexpr auto kMinRateSpan = std::chrono::milliseconds(500);

// Returns 0 instead of a negative or infinite rate; for example, 10,000,000 bytes over 2.5 s gives
// 4,000,000 per second.
double perSecond(std::int64_t bytes, Reporter::Clock::duration span) {
  double secs = std::chrono::duration<double>(span).count();
  if (bytes <= 0 || secs <= 0)
    return 0;
  return static_cast<double>(bytes) / secs;
}

}  // namespace

// A value outside the listed cases leaves the switch and gets the empty string.
const char* StageText(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::kIdle:
      return "";
    case ProgressStage::kPreparing:
      return "Подготовка";
    case ProgressStage::kLoadingSettings:
      return "Получение настроек";
    case ProgressStage::kLoadingBackground:
      return "Получение фона";
    case ProgressStage::kConnecting:
      return "Соединение с сервером";
    case ProgressStage::kListingServer:
      return "Чтение папок сервера";
    case ProgressStage::kLauncherUpdate:
      return "Обновление лаунчера";
    case ProgressStage::kSettingsReloaded:
      return "Настройки перезагружены";
    case ProgressStage::kPreviewReload:
      return "Перезагрузка предпросмотра…";
    case ProgressStage::kFetchingList:
      return "Получение списка";
    case ProgressStage::kChecking:
      return "Проверка файлов";
    case ProgressStage::kDownloading:
      return "Загрузка и установка";
    case ProgressStage::kPacking:
      return "Упаковка";
    case ProgressStage::kPublishing:
      return "Публикация";
    case ProgressStage::kDone:
      return "Готово";
    case ProgressStage::kStopped:
      return "Остановлено";
  }
  return "";
}

std::string ClockText(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The calendar conversion runs at most once per second of time(); calls within that second get the
// cached copy. The mutex protects the static cache between threads.
std::tm LocalNow() {
  // Each conversion reads the time zone from the registry; a run that logs a
  // line per installed file asks many times a second.
  static std::mutex mu;
  static std::time_t last = -1;
  static std::tm cached{};
  std::time_t now = std::time(nullptr);
  std::lock_guard lock(mu);
  if (now != last) {
    std::tm t{};
#if defined(_WIN32)
    localtime_s(&t, &now);
#else
    localtime_r(&now, &t);
#endif
    cached = t;
    last = now;
  }
  return cached;
}

void Reporter::Reset(ProgressStage stage) {
  ResetIf(stage, [] { return true; });
}

// `start` runs under mu_ before anything changes, so a refusal leaves progress, log and samples as
// they were; seq_ is never reset.
bool Reporter::ResetIf(ProgressStage stage, const std::function<bool()>& start) {
  std::lock_guard lock(mu_);
  if (!start())
    return false;
  state_ = Progress{};
  state_.Stage = stage;
  state_.Started = now();
  logs_.clear();
  samples_.clear();
  sampledStage_ = stage;
  return true;
}

void Reporter::Set(const std::function<void(Progress&)>& mutation) {
  std::lock_guard lock(mu_);
  mutation(state_);
  sampleBytes();
}

// Keeps a few (time, bytes) samples of the last seconds for the rate. A
// new stage, or a counter that went down, starts the samples afresh: the
// seconds of an earlier stage without transfers would drag the rate down.
void Reporter::sampleBytes() {
  auto t = now();
  if (state_.Stage != sampledStage_) {
    samples_.clear();
    sampledStage_ = state_.Stage;
  }
  if (!samples_.empty() && state_.Bytes < samples_.back().bytes)
    samples_.clear();
  if (samples_.empty() || t - samples_.back().at >= kSampleEvery) {
    samples_.push_back({t, state_.Bytes});
  } else {
    samples_.back().bytes = state_.Bytes;
  }
  // Keep one sample older than the window, so the window is always covered.
  while (samples_.size() > 2 && t - samples_[1].at > kRateWindow)
    samples_.pop_front();
}

void Reporter::append(std::string_view text, bool detailed) {
  {
    std::lock_guard lock(mu_);
    appendLocked(text, detailed);
  }
  deliver();
}

// The test hook, when set, replaces the local clock.
void Reporter::appendLocked(std::string_view text, bool detailed) {
  std::tm local = clock_ ? clock_() : LocalNow();
  logs_.push_back({ClockText(local) + "  " + std::string(text), detailed, ++seq_});
  if (sink_)
    pending_.push_back(logs_.back());
  // Only the newest 300 lines stay, but a line queued in pending_ is still delivered after it
  // drops out here.
  while (logs_.size() > kMaxLogLines)
    logs_.pop_front();
}

// sinkMu_ is held for the whole batch, so batches from two threads cannot interleave. The sink
// runs without mu_, so it may take a snapshot.
void Reporter::deliver() {
  std::lock_guard out(sinkMu_);
  std::vector<logEntry> batch;
  LogSink sink;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
    sink = sink_;
  }
  if (!sink)
    return;
  for (const auto& e : batch)
    sink(e.text, e.detailed);
}

// Takes the two locks in the same order as deliver; removing the sink discards the lines still
// queued.
void Reporter::SetLogSink(LogSink sink) {
  std::lock_guard out(sinkMu_);
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
  if (!sink_)
    pending_.clear();
}

void Reporter::Log(std::string_view text) {
  append(text, false);
}

void Reporter::LogDetail(std::string_view text) {
  append(text, true);
}

Snapshot Reporter::snapshot(std::uint64_t mark, bool details) const {
  std::lock_guard lock(mu_);
  Snapshot s;
  s.progress = state_;
  s.logEnd = seq_;
  s.logGap = !logs_.empty() && logs_.front().seq > mark + 1 && mark != 0;
  s.logs.reserve(logs_.size());
  for (const auto& e : logs_) {
    if (e.seq > mark && (details || !e.detailed))
      s.logs.push_back(e.text);
  }
  auto t = now();
  if (state_.Started != Clock::time_point{})
    s.elapsed = t - state_.Started;
  s.averageRate = perSecond(state_.Bytes, s.elapsed);
  // `from` becomes the newest sample already older than 5 s, or the oldest one when none is. At
  // t=6 s with samples at 0.8 s and 1.0 s, it is 0.8 s.
  if (!samples_.empty() && !state_.Finished) {
    const sample* from = &samples_.front();
    for (const auto& smp : samples_) {
      if (t - smp.at <= kRateWindow)
        break;
      from = &smp;
    }
    auto span = t - from->at;
    // Less than 500 ms of samples leaves rate at 0.
    if (span >= kMinRateSpan)
      s.rate = perSecond(state_.Bytes - from->bytes, span);
  }
  return s;
}

Snapshot Reporter::SnapshotWithDetails(bool details) const {
  return snapshot(0, details);
}

Snapshot Reporter::SnapshotSince(std::uint64_t mark, bool details) const {
  return snapshot(mark, details);
}

void Reporter::Finish(const Status& result, const std::function<void()>& alsoFinish) {
  {
    std::lock_guard lock(mu_);
    Progress& p = state_;
    p.Finished = true;
    if (!result) {
      p.Stage = ProgressStage::kStopped;
      p.Outcome = result.error().Is(Errc::kCanceled) ? OperationOutcome::kCancelled
                                                     : OperationOutcome::kFailed;
      p.ErrorCode = result.error().code();
      p.Error = result.error().message();
      appendLocked(result.error().message(), false);
      if (std::string detail = ErrorDetail(result.error()); !detail.empty())
        appendLocked(detail, true);
    } else {
      p.Stage = ProgressStage::kDone;
      p.Outcome = OperationOutcome::kDone;
      p.Error.clear();
      appendLocked(kOperationFinished, false);
    }
    // Runs under mu_, so a snapshot sees the owner's bookkeeping together with the finished state.
    if (alsoFinish)
      alsoFinish();
  }
  deliver();
}

}  // namespace kestrune
