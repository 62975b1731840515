/*
 * Turns a Reporter's snapshots into console text. The free functions format durations, sizes and
 * the progress line. ProgressView installs a log sink on the reporter that routes each log line to
 * stdout or stderr. It also starts a thread that polls a snapshot every 200 ms and draws it,
 * either in place on a console or as throttled lines into a pipe. The sink and the thread both
 * record the last working stage in workStage_, which the destructor uses to word the summary. The
 * destructor joins the thread before removing the sink and clearing the status, so no redraw
 * follows the clear.
 */
#include "app/cli/progress_view.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "app/cli/cli.h"
#include "core/base/format.h"

namespace kestrune::cli {
namespace {

using std::chrono::steady_clock;

// Into a file or pipe the progress goes as whole lines: at a change of
// stage, otherwise at most once in this interval.
constexpr auto kPipeLineEvery = std::chrono::seconds(1);
// This is the poll interval. The loop sleeps it in 50 ms steps so that a stop is seen within about
// 50 ms.
constexpr int kConsoleTickMs = 200;

bool working(ProgressStage s) {
  return s != ProgressStage::kIdle && s != ProgressStage::kDone && s != ProgressStage::kStopped;
}

}  // namespace

std::string Megabytes(std::int64_t bytes) {
  // Binary mebibytes: 1572864 bytes give "1.5 MiB".
  return Format("%.1f MiB", static_cast<double>(bytes) / 1048576.0);
}

std::string DurationText(steady_clock::duration d) {
  // Adding 500 ms before truncating rounds to the nearest second, and negative durations become 0.
  // Thus 3723.6 s gives 3724, which is "1:02:04", and 59.5 s gives "1:00".
  auto total = std::max<std::int64_t>(
      0,
      std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count());
  std::int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + Format("%d", v); };
  if (h > 0)
    return Format("%d:%s:%s", h, two(m), two(s));
  return Format("%d:%s", m, two(s));
}

std::string ProgressLine(const Snapshot& snap, bool file) {
  const Progress& p = snap.progress;
  std::string line = StageText(p.Stage);
  // Stages without counters (fetching the list, connecting) show none.
  if (p.Total > 0)
    line += Format(" %d/%d", p.Done, p.Total);
  // Bytes take precedence over counters, and -1 means no percentage. For 512 of 2048 bytes this
  // gives 25%. The clamp covers Bytes exceeding TotalBytes.
  std::int64_t percent = -1;
  if (p.TotalBytes > 0) {
    percent = p.Bytes * 100 / p.TotalBytes;
  } else if (p.Total > 0) {
    percent = p.Done * 100 / p.Total;
  }
  if (percent >= 0)
    line += Format("  %d%%", std::clamp<std::int64_t>(percent, 0, 100));
  if (p.TotalBytes > 0) {
    line += "  " + SizeText(std::min(p.Bytes, p.TotalBytes)) + " из " + SizeText(p.TotalBytes);
  } else if (p.Bytes > 0) {
    line += "  " + SizeText(p.Bytes);
  }
  // Below 1 byte per second neither rate nor time left is shown. Time left is the remaining bytes
  // over the rate: 10 MiB left at 1 MiB/s gives "0:10".
  if (snap.rate >= 1) {
    line += "  " + SizeText(static_cast<std::int64_t>(snap.rate)) + "/с";
    if (p.TotalBytes > p.Bytes) {
      auto left =
          std::chrono::duration<double>(static_cast<double>(p.TotalBytes - p.Bytes) / snap.rate);
      line +=
          "  осталось " + DurationText(std::chrono::duration_cast<steady_clock::duration>(left));
    }
  }
  // Only the console line names the current file, which keeps pipe lines from changing with every
  // file.
  if (file && !p.File.empty())
    line += "  " + p.File;
  return line;
}

// An empty cancel means no InterruptScope, so Ctrl+C ends the program.
ProgressView::ProgressView(Reporter& reporter) : ProgressView(reporter, std::function<void()>()) {}

ProgressView::ProgressView(Reporter& reporter, std::function<void()> cancel, LogLines lines)
    : reporter_(reporter), console_(StatusOnConsole()), lines_(lines) {
  if (cancel)
    interrupt_ = std::make_unique<InterruptScope>(std::move(cancel));
  reporter_.SetLogSink([this](const std::string& line, bool detailed) {
    // The error that ended the operation is the command's to report, once,
    // on stderr; here it would be a second copy on stdout.
    auto snap = reporter_.SnapshotSince(~std::uint64_t{0}, false);
    const Progress& p = snap.progress;
    if (working(p.Stage))
      workStage_ = p.Stage;
    if (p.Finished && p.Outcome != OperationOutcome::kDone && !p.Error.empty() &&
        line.ends_with("  " + p.Error)) {
      return;
    }
    // Detail lines (which mirror is asked) go with the progress, so that
    // stdout keeps the log and the command's results.
    if (detailed || lines_ == LogLines::kStderr) {
      Err(line);
    } else {
      Out(line);
    }
  });
  // The thread starts last, after every member it reads is set.
  thread_ = std::thread([this] { loop(); });
}

ProgressView::~ProgressView() {
  // The thread is joined before the sink is removed and the status cleared, so nothing is drawn
  // after the clear.
  stop_ = true;
  thread_.join();
  reporter_.SetLogSink(nullptr);
  ClearStatus();
  summary(reporter_.SnapshotSince(~std::uint64_t{0}, false));
}

void ProgressView::loop() {
  std::string last;
  ProgressStage lastStage = ProgressStage::kIdle;
  auto lastAt = steady_clock::time_point{};
  while (!stop_) {
    auto snap = reporter_.SnapshotSince(~std::uint64_t{0}, false);
    const auto& p = snap.progress;
    if (working(p.Stage))
      workStage_ = p.Stage;
    // Nothing is drawn while idle or once finished.
    if (!p.Finished && p.Stage != ProgressStage::kIdle) {
      if (console_) {
        ShowStatus(ProgressLine(snap, true));
      } else {
        std::string line = ProgressLine(snap, false);
        auto now = steady_clock::now();
        // Into a pipe, only a changed line is written, and only at a stage change or at least a
        // second after the previous one.
        if (line != last && (p.Stage != lastStage || now - lastAt >= kPipeLineEvery)) {
          Err(line);
          last = line;
          lastStage = p.Stage;
          lastAt = now;
        }
      }
    }
    for (int i = 0; i < kConsoleTickMs / 50 && !stop_; ++i)
      Sleep(50);
  }
}

// rsync and aria2c end with what was done: files, bytes, time and rate.
void ProgressView::summary(const Snapshot& snap) {
  const Progress& p = snap.progress;
  // A summary is printed only after a successful finish that changed, moved or removed something.
  if (!p.Finished || p.Outcome != OperationOutcome::kDone)
    return;
  if (p.Changed == 0 && p.Bytes == 0 && p.Removed == 0)
    return;
  std::string line;
  // The wording follows the last working stage, because the final stage is Done or Stopped.
  if (workStage_ == ProgressStage::kDownloading) {
    line = Format("Установлено файлов: %d, уже актуальных: %d", p.Changed, p.Skipped);
    if (p.Bytes > 0)
      line += "; загружено " + SizeText(p.Bytes);
  } else if (workStage_ == ProgressStage::kPublishing) {
    line = Format("Загружено архивов: %d, уже на сервере: %d", p.Changed, p.Skipped);
    if (p.Bytes > 0)
      line += "; отправлено " + SizeText(p.Bytes);
  } else {
    line = Format("Изменено файлов: %d, без изменений: %d", p.Changed, p.Skipped);
    if (p.Bytes > 0)
      line += "; обработано " + SizeText(p.Bytes);
  }
  if (p.Removed > 0)
    line += Format("; удалено файлов, которых нет в патче: %d", p.Removed);
  line += " за " + DurationText(snap.elapsed);
  if (p.Bytes > 0 && snap.averageRate >= 1) {
    line += ", в среднем " + SizeText(static_cast<std::int64_t>(snap.averageRate)) + "/с";
  }
  if (lines_ == LogLines::kStderr)
    Err(line);
  else
    Out(line);
}

}  // namespace kestrune::cli
