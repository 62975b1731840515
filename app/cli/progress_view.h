// What a console user sees of a running operation: its log lines as they are
// written, and one progress line rewritten in place (or, into a file or pipe,
// whole lines a few times a second): the stage, counters where the stage
// has them, percentage, bytes, the current rate and the time left. When the
// operation changed files or moved bytes, a summary line follows at the end.
// Every long command shows its work through one ProgressView, so they all
// look and behave alike.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/cli/console.h"
#include "core/update/operation.h"
#include "core/update/progress.h"

namespace kestrune::cli {

// Where an operation's log lines go: stdout beside the command's results,
// or stderr when stdout is to hold the result alone (a script reads it).
enum class LogLines { kStdout, kStderr };

class ProgressView {
 public:
  // Prints the reporter's log lines live and its progress until destroyed.
  explicit ProgressView(Reporter& reporter);
  // The same, and Ctrl+C cancels the operation instead of ending the program
  // (Report then tells the user and ends with kExitInterrupted). The
  // operation must outlive the view: declare it first.
  template <class T>
  ProgressView(Reporter& reporter, Operation<T>& operation)
      : ProgressView(reporter, [&operation] { operation.Cancel(); }) {}
  ProgressView(Reporter& reporter,
               std::function<void()> cancel,
               LogLines lines = LogLines::kStdout);
  ~ProgressView();
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

 private:
  void loop();
  void summary(const Snapshot& snap);

  Reporter& reporter_;
  bool console_;
  LogLines lines_;
  std::unique_ptr<InterruptScope> interrupt_;
  std::atomic<bool> stop_{false};
  // The last stage that did work (before Done or Stopped), for the summary.
  std::atomic<ProgressStage> workStage_{ProgressStage::kIdle};
  std::thread thread_;
};

// Runs `body` as one operation starting at `stage`, shows its progress, and
// waits for its result: what every long administrator command does. Ctrl+C
// cancels the operation, so a publish cut short removes its temporaries.
template <class T, class Body>
Result<T> RunWithProgress(ProgressStage stage, Body body, LogLines lines = LogLines::kStdout) {
  Reporter reporter;
  Operation<T> op(reporter);
  ProgressView view(
      reporter, [&op] { op.Cancel(); }, lines);
  if (auto started = op.Start(stage, std::move(body)); !started)
    return Fail(started.error());
  return op.Wait();
}

// "12.3 MiB"
std::string Megabytes(std::int64_t bytes);
// A duration as "0:07", "12:34" or "1:02:03".
std::string DurationText(std::chrono::steady_clock::duration d);
// The progress line of a snapshot; `file` adds the current file's name.
std::string ProgressLine(const Snapshot& snap, bool file);

}  // namespace kestrune::cli
