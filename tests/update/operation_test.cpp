#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/update/operation.h"
#include "core/update/progress.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(Reporter, SnapshotSinceCopiesOnlyNewLinesAndSaysWhenSomeWereDropped) {
  Reporter r;
  r.Reset(ProgressStage::kPreparing);
  r.Log("a");
  auto first = r.SnapshotSince(0, false);
  ASSERT_EQ(first.logs.size(), 1u);
  r.LogDetail("hidden");
  r.Log("b");
  auto next = r.SnapshotSince(first.logEnd, false);
  ASSERT_EQ(next.logs.size(), 1u);
  EXPECT_TRUE(next.logs[0].ends_with("  b"));
  EXPECT_FALSE(next.logGap);
  EXPECT_TRUE(r.SnapshotSince(next.logEnd, true).logs.empty());

  // A reader that falls more than the bounded log behind is told so.
  for (int i = 0; i < 400; ++i)
    r.Log("x");
  auto late = r.SnapshotSince(next.logEnd, false);
  EXPECT_TRUE(late.logGap);
  EXPECT_EQ(late.logs.size(), kMaxLogLines);

  // Marks keep growing across cycles: an old mark never hides a new line.
  r.Reset(ProgressStage::kChecking);
  r.Log("fresh");
  auto again = r.SnapshotSince(late.logEnd, false);
  ASSERT_EQ(again.logs.size(), 1u);
  EXPECT_TRUE(again.logs[0].ends_with("fresh"));
}

TEST(Reporter, RateFollowsTheLastSecondsOnTheSteadyClock) {
  Reporter r;
  auto t0 = Reporter::Clock::time_point{} + 1h;
  auto now = t0;
  r.SetSteadyClockForTest([&] { return now; });
  r.Reset(ProgressStage::kDownloading);
  // Nothing measured yet: no rate, no division by zero.
  auto s = r.SnapshotWithDetails(false);
  EXPECT_EQ(s.rate, 0);
  EXPECT_EQ(s.averageRate, 0);
  // 10 MB/s for ten seconds, then 1 MB/s for ten seconds.
  std::int64_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    now += 250ms;
    bytes += 2'500'000;
    r.Set([&](Progress& p) { p.Bytes = bytes; });
  }
  EXPECT_NEAR(r.SnapshotWithDetails(false).rate, 10e6, 0.2e6);
  for (int i = 0; i < 40; ++i) {
    now += 250ms;
    bytes += 250'000;
    r.Set([&](Progress& p) { p.Bytes = bytes; });
  }
  s = r.SnapshotWithDetails(false);
  EXPECT_NEAR(s.rate, 1e6, 0.2e6);
  EXPECT_NEAR(s.averageRate, 5.5e6, 0.1e6);
  EXPECT_EQ(s.elapsed, 20s);
  // A wall-clock jump changes nothing here; a stage that restarts its bytes
  // starts its rate afresh instead of going negative.
  now += 1s;
  r.Set([](Progress& p) { p.Bytes = 0; });
  EXPECT_GE(r.SnapshotWithDetails(false).rate, 0);
}

TEST(Reporter, RateOfANewStageIgnoresTheSecondsOfTheLastOne) {
  Reporter r;
  auto now = Reporter::Clock::time_point{} + 1h;
  r.SetSteadyClockForTest([&] { return now; });
  r.Reset(ProgressStage::kChecking);
  // Four seconds of verification move no bytes.
  for (int i = 0; i < 16; ++i) {
    now += 250ms;
    r.Set([](Progress& p) { ++p.Done; });
  }
  r.Set([](Progress& p) {
    p.Stage = ProgressStage::kDownloading;
    p.Bytes = 0;
  });
  // Then 2 MB/s for two seconds: the rate says 2 MB/s, not the half of it
  // that a window reaching back into the verification would give.
  std::int64_t bytes = 0;
  for (int i = 0; i < 8; ++i) {
    now += 250ms;
    bytes += 500'000;
    r.Set([&](Progress& p) { p.Bytes = bytes; });
  }
  EXPECT_NEAR(r.SnapshotWithDetails(false).rate, 2e6, 0.1e6);
}

TEST(Reporter, SinkSeesLinesInOrderOutsideTheLock) {
  Reporter r;
  r.Reset(ProgressStage::kPreparing);
  std::vector<std::string> seen;
  std::mutex mu;
  r.SetLogSink([&](const std::string& line, bool) {
    // Reading a snapshot from the sink would deadlock under the lock.
    auto s = r.SnapshotWithDetails(true);
    std::lock_guard lock(mu);
    seen.push_back(line.substr(10));
    EXPECT_FALSE(s.logs.empty());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 50; ++i)
        r.Log(std::to_string(t * 1000 + i));
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_EQ(seen.size(), 200u);
  // Each thread's lines arrive in the order that thread logged them.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const auto& s : seen) {
      int v = std::stoi(s);
      if (v / 1000 != t)
        continue;
      EXPECT_GT(v, last);
      last = v;
    }
  }
}

TEST(Operation, ResultIsThereWhenFinishedIsSeenAndOneRunAtATime) {
  Reporter r;
  Operation<int> op(r);
  std::atomic<bool> release{false};
  ASSERT_TRUE(
      op.Start(ProgressStage::kPacking, [&](const CancelToken&, Reporter& rep) -> Result<int> {
        rep.Log("working");
        while (!release)
          std::this_thread::sleep_for(1ms);
        return 42;
      }));
  EXPECT_TRUE(op.Running());
  auto second = op.Start(ProgressStage::kPacking,
                         [](const CancelToken&, Reporter&) -> Result<int> { return 0; });
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(Errc::kLockBusy));
  EXPECT_FALSE(op.TakeResult());
  release = true;
  // Poll as the window does: once Finished shows, the result must be there.
  for (;;) {
    auto s = r.SnapshotWithDetails(false);
    if (s.progress.Finished) {
      EXPECT_EQ(s.progress.Outcome, OperationOutcome::kDone);
      auto result = op.TakeResult();
      ASSERT_TRUE(result);
      ASSERT_TRUE(*result);
      EXPECT_EQ(**result, 42);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(op.TakeResult());  // taken once
}

// The window's tick completes an operation as soon as a snapshot says
// Finished and may start its follow-up right there (Play pressed before the
// settings arrived, the self-update, the auto-check). The worker is held at
// the moment Finished became visible: a follow-up started then is accepted,
// and the finished run's last line stays in its own log.
TEST(Operation, AFollowUpStartedTheMomentFinishedShowsIsAccepted) {
  Reporter r;
  Operation<int> op(r);
  std::atomic<int> finishes{0};
  std::promise<void> finishedShown;
  std::promise<void> tickOver;
  std::shared_future<void> tickOverSeen = tickOver.get_future().share();
  op.SetAfterFinishForTest([&] {
    if (finishes.fetch_add(1) != 0)
      return;
    finishedShown.set_value();
    tickOverSeen.wait();
  });
  ASSERT_TRUE(op.Start(ProgressStage::kLoadingSettings,
                       [](const CancelToken&, Reporter&) -> Result<int> { return 1; }));
  finishedShown.get_future().wait();

  // The tick, with the worker still inside its last step.
  auto s = r.SnapshotWithDetails(false);
  EXPECT_TRUE(s.progress.Finished);
  ASSERT_FALSE(s.logs.empty());
  EXPECT_TRUE(s.logs.back().ends_with(kOperationFinished));
  EXPECT_FALSE(op.Running());
  auto first = op.TakeResult();
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, 1);
  auto followUp =
      op.Start(ProgressStage::kChecking, [](const CancelToken&, Reporter& rep) -> Result<int> {
        rep.Log("follow-up");
        return 2;
      });
  tickOver.set_value();
  ASSERT_TRUE(followUp) << followUp.error().message();

  auto second = op.Wait();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
  auto logs = r.SnapshotWithDetails(false).logs;
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_TRUE(logs[0].ends_with("follow-up"));
  EXPECT_TRUE(logs[1].ends_with(kOperationFinished));
}

TEST(Operation, CancelEndsAsCancelledAndDestructorNeverLeavesTheWorkerBehind) {
  Reporter r;
  {
    Operation<void> op(r);
    ASSERT_TRUE(
        op.Start(ProgressStage::kDownloading, [](const CancelToken& t, Reporter&) -> Status {
          t.WaitFor(1h);
          return t.Check();
        }));
    op.Cancel();
    auto result = op.Wait();
    ASSERT_FALSE(result);
    auto s = r.SnapshotWithDetails(false);
    EXPECT_EQ(s.progress.Outcome, OperationOutcome::kCancelled);
    EXPECT_EQ(s.progress.Stage, ProgressStage::kStopped);
  }
  std::atomic<bool> stopped{false};
  {
    Operation<void> op(r);
    ASSERT_TRUE(
        op.Start(ProgressStage::kDownloading, [&](const CancelToken& t, Reporter&) -> Status {
          t.WaitFor(1h);
          stopped = true;
          return t.Check();
        }));
  }  // the destructor cancels and joins
  EXPECT_TRUE(stopped);
  EXPECT_EQ(r.SnapshotWithDetails(false).progress.Outcome, OperationOutcome::kCancelled);
}

}  // namespace
}  // namespace kestrune
