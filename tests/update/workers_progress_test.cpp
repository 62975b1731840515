/*
 * Tests for RunWorkers and Reporter. RunWorkers hands the indexes 0..n-1 to a number of workers,
 * and each job gets a cancel token. Reporter holds the progress state and a timestamped log with a
 * size limit. The worker tests check that each index runs once, that the first job error is
 * returned and stops further hand-out, and that cancelling the caller's token ends the run with a
 * canceled error. The reporter tests fix the clock, then check the log format, the 300-line cap,
 * detail filtering, and what Finish and Reset do to the state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/update/progress.h"
#include "core/update/workers.h"

namespace kestrune {
namespace {

TEST(RunWorkers, RunsEveryIndexOnce) {
  CancelToken token;
  std::mutex mu;
  std::multiset<std::int64_t> seen;
  // Four workers share 100 indexes, so inserts are concurrent and need the mutex. A multiset keeps
  // duplicates, so count 1 per index proves each ran exactly once, not just that 100 calls
  // happened.
  auto r = RunWorkers(token, 4, 100, [&](const CancelToken&, std::int64_t i) -> Status {
    std::lock_guard lock(mu);
    seen.insert(i);
    return {};
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(seen.size(), 100u);
  for (std::int64_t i = 0; i < 100; ++i)
    EXPECT_EQ(seen.count(i), 1u);
}

TEST(RunWorkers, FirstErrorWinsAndStopsTheHandOut) {
  CancelToken token;
  std::atomic<int> ran{0};
  std::atomic<bool> sawCancel{false};
  // Indexes past 3 wait on the job's token, which index 3's failure is expected to cancel. Their
  // own later error must not replace the first one.
  auto r = RunWorkers(token, 2, 10000, [&](const CancelToken& t, std::int64_t i) -> Status {
    ++ran;
    if (i == 3)
      return Fail(Error("job 3 failed"));
    if (i > 3) {
      // Give the failure time to cancel the others.
      if (!t.WaitFor(std::chrono::milliseconds(20)))
        sawCancel = true;
      if (t.Cancelled())
        return Fail(Error("later error is dropped"));
    }
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "job 3 failed");
  // Out of 10000 indexes, fewer than 100 running shows that the hand-out stops soon after the
  // failure.
  EXPECT_LT(ran.load(), 100) << "indexes after the failure must not keep running";
  EXPECT_FALSE(token.Cancelled()) << "the caller's token is left alone";
}

TEST(RunWorkers, CallerCancellationAndEmptyInput) {
  CancelToken token;
  // With zero indexes, the run succeeds without calling the job at all.
  EXPECT_TRUE(RunWorkers(token, 3, 0, [](const CancelToken&, std::int64_t) -> Status {
    ADD_FAILURE() << "no job may run";
    return {};
  }));
  std::atomic<int> ran{0};
  // Index 5 cancels the caller's token from inside a job, and the short waits let the other
  // workers see it. The run then reports kCanceled, not success.
  auto r = RunWorkers(token, 2, 1000, [&](const CancelToken& t, std::int64_t i) -> Status {
    ++ran;
    if (i == 5)
      token.Cancel();
    t.WaitFor(std::chrono::milliseconds(5));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kCanceled));
  EXPECT_LT(ran.load(), 1000);
}

// Fills only the time-of-day fields. As the reporter's clock, it makes every log prefix the fixed
// "09:05:07".
std::tm at(int h, int m, int s) {
  std::tm t{};
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(Reporter, LogIsBoundedAndFiltered) {
  Reporter r;
  r.SetClockForTest([] { return at(9, 5, 7); });
  r.Reset(ProgressStage::kPreparing);
  for (int i = 1; i <= 301; ++i)
    r.Log("line " + std::to_string(i));
  auto snap = r.SnapshotWithDetails(true);
  ASSERT_EQ(snap.logs.size(), 300u);
  EXPECT_EQ(snap.logs.front(), "09:05:07  line 2");
  EXPECT_EQ(snap.logs.back(), "09:05:07  line 301");

  r.Reset(ProgressStage::kPacking);
  r.Log("a");
  // Detail lines keep their place in the order but appear only in a snapshot that asks for
  // details.
  r.LogDetail("detail");
  r.Log("b");
  EXPECT_EQ(r.SnapshotWithDetails(false).logs,
            (std::vector<std::string>{"09:05:07  a", "09:05:07  b"}));
  EXPECT_EQ(r.SnapshotWithDetails(true).logs,
            (std::vector<std::string>{"09:05:07  a", "09:05:07  detail", "09:05:07  b"}));
}

TEST(Reporter, FinishAndReset) {
  Reporter r;
  r.Reset(ProgressStage::kPreparing);
  r.Set([](Progress& p) {
    p.Done = 3;
    p.Bytes = 99;
  });
  // A failing Finish stops the stage, marks the outcome failed, copies the code and message, and
  // appends the message to the log.
  r.Finish(Fail(Error("сбой", Errc::kNotFound)));
  auto s = r.SnapshotWithDetails(false);
  EXPECT_TRUE(s.progress.Finished);
  EXPECT_EQ(s.progress.Stage, ProgressStage::kStopped);
  EXPECT_STREQ(StageText(s.progress.Stage), "Остановлено");
  EXPECT_EQ(s.progress.Outcome, OperationOutcome::kFailed);
  EXPECT_EQ(s.progress.ErrorCode, Errc::kNotFound);
  EXPECT_EQ(s.progress.Error, "сбой");
  ASSERT_FALSE(s.logs.empty());
  EXPECT_TRUE(s.logs.back().ends_with("  сбой"));

  auto before = s.progress.Started;
  // The pause makes the next Reset's start time strictly later than the old one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Reset clears the counters, the error, the finished flag and the log.
  r.Reset(ProgressStage::kChecking);
  s = r.SnapshotWithDetails(true);
  EXPECT_FALSE(s.progress.Finished);
  EXPECT_TRUE(s.progress.Error.empty());
  EXPECT_EQ(s.progress.Done, 0);
  EXPECT_EQ(s.progress.Bytes, 0);
  EXPECT_TRUE(s.logs.empty());
  EXPECT_GT(s.progress.Started, before);

  // An empty status finishes as done and logs the completion line.
  r.Finish({});
  s = r.SnapshotWithDetails(false);
  EXPECT_EQ(s.progress.Stage, ProgressStage::kDone);
  EXPECT_STREQ(StageText(s.progress.Stage), "Готово");
  EXPECT_EQ(s.progress.Outcome, OperationOutcome::kDone);
  EXPECT_TRUE(s.logs.back().ends_with("  Операция завершена"));
}

}  // namespace
}  // namespace kestrune
