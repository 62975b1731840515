// What a console user sees of a running operation: its log lines as they are
// written, and one progress line rewritten in place (or, into a file or pipe,
// whole lines a few times a second). Every long command shows its work
// through one ProgressView, so they all look and behave alike.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "core/update/progress.h"

namespace kestrune::cli {

class ProgressView {
 public:
  // Prints the reporter's progress until destroyed, and its log lines live
  // unless the command's output is a result that scripts read.
  enum class Log { kShow, kHide };
  explicit ProgressView(Reporter& reporter, Log log = Log::kShow);
  ~ProgressView();
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

 private:
  void loop();

  Reporter& reporter_;
  bool console_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "12.3 MiB"
std::string Megabytes(std::int64_t bytes);

}  // namespace kestrune::cli
