#include "app/cli/progress_view.h"

#include <windows.h>

#include <chrono>

#include "app/cli/cli.h"
#include "core/base/format.h"

namespace kestrune::cli {
namespace {

// On a console the progress line is rewritten in place and log lines clear
// it first; into a file or pipe it is written as whole lines, at most twice a
// second and only when it changed.
bool stderrIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace

std::string Megabytes(std::int64_t bytes) {
  return Format("%.1f MiB", static_cast<double>(bytes) / 1048576.0);
}

ProgressView::ProgressView(Reporter& reporter, Log log)
    : reporter_(reporter), console_(stderrIsConsole()) {
  if (log == Log::kShow) reporter_.SetLogSink([console = console_](const std::string& line, bool) {
    if (console) ErrRaw("\r\x1b[K");
    Out(line);
  });
  thread_ = std::thread([this] { loop(); });
}

ProgressView::~ProgressView() {
  stop_ = true;
  thread_.join();
  reporter_.SetLogSink(nullptr);
}

void ProgressView::loop() {
  std::string last;
  while (!stop_) {
    auto snap = reporter_.SnapshotSince(~std::uint64_t{0}, false);
    const auto& s = snap.progress;
    std::string line = Format("%s %d/%d", StageText(s.Stage), s.Done, s.Total);
    if (s.TotalBytes > 0 || s.Bytes > 0) {
      line += Format("  %s/%s  %s/s", Megabytes(s.Bytes), Megabytes(s.TotalBytes),
                     Megabytes(static_cast<std::int64_t>(snap.rate)));
    }
    if (line != last) {
      ErrRaw(console_ ? "\r\x1b[K" + line : line + "\n");
      last = line;
    }
    for (int i = 0; i < (console_ ? 5 : 10) && !stop_; ++i) Sleep(50);
  }
  if (console_ && !last.empty()) ErrRaw("\r\x1b[K");
}

}  // namespace kestrune::cli
