// Progress of the running operation and its bounded log, shared between the
// worker threads that report and the window or command line that shows a
// snapshot of it.
//
// The snapshot carries facts, not display text: a stage, counters, the
// outcome with its error code, and a transfer rate measured on a steady
// clock. Whoever shows it looks the texts up (StageText, translate).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

// What an operation is doing now.
enum class ProgressStage : std::uint8_t {
  kIdle,
  kPreparing,
  kLoadingSettings,
  kLoadingBackground,
  kConnecting,
  kListingServer,
  kLauncherUpdate,
  kSettingsReloaded,
  kPreviewReload,
  kFetchingList,
  kChecking,
  kDownloading,
  kPacking,
  kPublishing,
  kDone,
  kStopped,
};

// The Russian source text of a stage ("" for idle); the window translates it.
const char* StageText(ProgressStage stage);

// How an operation ended. kRunning until Finish.
enum class OperationOutcome : std::uint8_t { kRunning, kDone, kFailed, kCancelled };

inline constexpr const char* kOperationFinished = "Операция завершена";
inline constexpr std::size_t kMaxLogLines = 300;

struct Progress {
  ProgressStage Stage = ProgressStage::kIdle;
  std::string File;
  std::string Message;
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::int64_t Changed = 0;
  std::int64_t Skipped = 0;
  // Files an update removed because the patch no longer ships them.
  std::int64_t Removed = 0;
  // Bytes done and expected in the current stage. Operations set Bytes from
  // per-item state (never only add to it), so a retry or a resume cannot
  // push it past TotalBytes.
  std::int64_t Bytes = 0;
  std::int64_t TotalBytes = 0;
  // Bytes an update fetches over the network, known before its first byte
  // (parts and archives already in the cache are not counted); 0 until then.
  std::int64_t ToDownload = 0;
  std::chrono::steady_clock::time_point Started{};
  bool Finished = false;
  OperationOutcome Outcome = OperationOutcome::kRunning;
  // The error's condition and text when the operation failed or was cancelled.
  Errc ErrorCode = Errc::kGeneric;
  std::string Error;
};

struct Snapshot {
  Progress progress;
  // Log texts, oldest first (see SnapshotSince for which ones).
  std::vector<std::string> logs;
  // Sequence number of the newest line appended so far (0: none yet). Pass it
  // to the next SnapshotSince to copy only what is new.
  std::uint64_t logEnd = 0;
  // Lines newer than the caller's mark were dropped from the bounded log
  // before this snapshot could copy them.
  bool logGap = false;
  // Time since Reset, on the steady clock.
  std::chrono::steady_clock::duration elapsed{};
  // Bytes per second over the last few seconds, and since the start; 0 while
  // nothing can be measured yet.
  double rate = 0;
  double averageRate = 0;
};

class Reporter {
 public:
  using Clock = std::chrono::steady_clock;

  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts a new cycle: fresh progress at `stage`, started now, and an empty
  // log. Sequence numbers keep growing across cycles, so a reader's mark from
  // an earlier cycle never matches a new line by accident.
  void Reset(ProgressStage stage);
  // Resets as Reset when `start` (the owner's own bookkeeping, run under the
  // lock first, which must not call back into the reporter) returns true.
  // The owner takes its lock inside the reporter's, as in Finish: one order
  // of the two locks for both ends of a run.
  bool ResetIf(ProgressStage stage, const std::function<bool()>& start);
  // Runs `mutation` on the progress under the lock; it must be short and must
  // not call back into the reporter.
  void Set(const std::function<void(Progress&)>& mutation);
  void Log(std::string_view text);
  void LogDetail(std::string_view text);
  // The progress and every log text (all, or only the normal lines), taken
  // under one lock so that they agree.
  Snapshot SnapshotWithDetails(bool details) const;
  // The progress and the log lines appended after sequence number `mark`.
  Snapshot SnapshotSince(std::uint64_t mark, bool details) const;
  // Marks the operation finished: kDone with "Готово", or kStopped with the
  // error, whose outcome is kCancelled when it is the user's cancellation and
  // kFailed otherwise; logs "Операция завершена" or the error's text, and the
  // words of a library or the system that the error's text leaves out as a
  // detail line. All of it is one change under the lock, together with
  // `alsoFinish` (the owner's own bookkeeping, which must not call back into
  // the reporter): a snapshot sees either none of it or all of it.
  void Finish(const Status& result, const std::function<void()>& alsoFinish = {});

  // Receives every appended line in order (the command line prints them
  // live). It is called outside the reporter's lock, so it may take its time
  // and may read a snapshot, but it must not log.
  using LogSink = std::function<void(const std::string& line, bool detailed)>;
  void SetLogSink(LogSink sink);

  // Hooks for tests: the local time used for log lines, and the steady clock
  // used for elapsed time and rates.
  using ClockFn = std::function<std::tm()>;
  void SetClockForTest(ClockFn clock) { clock_ = std::move(clock); }
  using NowFn = std::function<Clock::time_point()>;
  void SetSteadyClockForTest(NowFn now) { now_ = std::move(now); }

 private:
  struct logEntry {
    std::string text;
    bool detailed = false;
    std::uint64_t seq = 0;
  };
  struct sample {
    Clock::time_point at;
    std::int64_t bytes;
  };
  void append(std::string_view text, bool detailed);
  void appendLocked(std::string_view text, bool detailed);
  void deliver();
  void sampleBytes();
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  Snapshot snapshot(std::uint64_t mark, bool details) const;

  mutable std::mutex mu_;
  Progress state_;
  std::deque<logEntry> logs_;
  std::uint64_t seq_ = 0;
  std::deque<sample> samples_;
  ProgressStage sampledStage_ = ProgressStage::kIdle;
  ClockFn clock_;
  NowFn now_;

  // Lines waiting for the sink. They are queued under mu_ and handed out
  // under sinkMu_, so the sink sees them in the order they were logged.
  std::mutex sinkMu_;
  LogSink sink_;
  std::vector<logEntry> pending_;
};

// "HH:MM:SS" of a local time.
std::string ClockText(const std::tm& t);
std::tm LocalNow();

}  // namespace kestrune
