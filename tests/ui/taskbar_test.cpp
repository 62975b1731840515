// What the taskbar button shows of the work, and when its end flashes it.
#include <gtest/gtest.h>

#include "ui/taskbar.h"

namespace kestrune::ui {
namespace {

Progress progress(ProgressStage stage,
                  std::int64_t done,
                  std::int64_t total,
                  std::int64_t bytes = 0,
                  std::int64_t totalBytes = 0,
                  OperationOutcome outcome = OperationOutcome::kRunning) {
  Progress p;
  p.Stage = stage;
  p.Done = done;
  p.Total = total;
  p.Bytes = bytes;
  p.TotalBytes = totalBytes;
  p.Outcome = outcome;
  // Finished is derived from the outcome, so a case built with kDone, kFailed or kCancelled
  // arrives finished and one left at kRunning does not.
  p.Finished = outcome != OperationOutcome::kRunning;
  return p;
}

TEST(Taskbar, TheButtonFollowsTheRunAndKeepsHowItEnded) {
  using S = TaskbarState;
  using O = OperationOutcome;
  using P = ProgressStage;
  // Each case gives the progress, whether work is still running, and the state, done and total the
  // taskbar should show; for example 2600 downloaded bytes of 2000 must show 2000 of 2000, and a
  // failure before any count must show 1 of 1 so the error bar is full.
  const struct {
    const char* name;
    Progress p;
    bool running;
    TaskbarProgress want;
  } cases[] = {
      {"never ran", Progress{}, false, {S::kNone, 0, 0}},
      {"fetching the list", progress(P::kFetchingList, 0, 0), true, {S::kIndeterminate, 0, 0}},
      {"checking files", progress(P::kChecking, 30, 120), true, {S::kNormal, 30, 120}},
      // Downloads go by bytes once their total is known, and never past it
      // (a retry counts bytes again).
      {"downloading", progress(P::kDownloading, 1, 4, 500, 2000), true, {S::kNormal, 500, 2000}},
      {"retried past the total",
       progress(P::kDownloading, 3, 4, 2600, 2000),
       true,
       {S::kNormal, 2000, 2000}},
      {"download total unknown", progress(P::kDownloading, 1, 4), true, {S::kNormal, 1, 4}},
      {"packing", progress(P::kPacking, 7, 10), true, {S::kNormal, 7, 10}},
      {"completed", progress(P::kDone, 4, 4, 2000, 2000, O::kDone), false, {S::kNone, 0, 0}},
      {"failed midway",
       progress(P::kStopped, 2, 4, 900, 2000, O::kFailed),
       false,
       {S::kError, 2, 4}},
      {"failed before counting",
       progress(P::kStopped, 0, 0, 0, 0, O::kFailed),
       false,
       {S::kError, 1, 1}},
      {"stopped by the player",
       progress(P::kStopped, 1, 4, 0, 0, O::kCancelled),
       false,
       {S::kPaused, 1, 4}},
  };
  for (const auto& c : cases) {
    // Names the failing case in gtest's output, since all cases share one loop.
    SCOPED_TRACE(c.name);
    TaskbarProgress got = TaskbarProgressFor(c.p, c.running);
    EXPECT_EQ(got.state, c.want.state);
    EXPECT_EQ(got.done, c.want.done);
    EXPECT_EQ(got.total, c.want.total);
  }
}

TEST(Taskbar, OnlyALongRunThatEndsInTheBackgroundFlashes) {
  using std::chrono::milliseconds;
  // The threshold is inclusive: exactly kFlashAfter flashes, one millisecond less does not, and a
  // true second argument stops the flash even after three minutes.
  EXPECT_TRUE(FlashWhenWorkEnds(kFlashAfter, false));
  EXPECT_TRUE(FlashWhenWorkEnds(std::chrono::minutes(3), false));
  EXPECT_FALSE(FlashWhenWorkEnds(kFlashAfter - milliseconds(1), false));
  EXPECT_FALSE(FlashWhenWorkEnds(std::chrono::minutes(3), true));
}

}  // namespace
}  // namespace kestrune::ui
