/*
 * Unit tests for the base library: printf-style Format with its quoting and boolean verbs,
 * SplitAt's handling of empty pieces, Errorf wrapping that keeps a cause's code findable, and
 * CancelToken trees with deadlines, waits and subscription lifetimes. Each test builds its own
 * tokens and values, so no test depends on another's state. The cancel tests use short sleeps and
 * a second thread, and put wide upper bounds on waits so that a slow machine still passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/base/format.h"
#include "core/base/text.h"

namespace kestrune {
namespace {

// Each case pairs a real Format result with its exact expected text: %q escapes quote, backslash
// and newline but leaves Cyrillic bytes as they are, %% gives a literal percent, and %.1f rounds
// 2.26 up to 2.3.
TEST(Format, VerbsOfTheMessageTexts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("строка %d (%s)", 7, "title"), "строка 7 (title)"},
      {Format("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Format("%q", "Привет"), "\"Привет\""},
      {Format("%t/%t", true, false), "true/false"},
      {Format("code=%#x", 0x10), "code=0x10"},
      {Format("%.1f MiB", 2.26), "2.3 MiB"},
      {Format("100%% %s", "done"), "100% done"},
      {Format("%s: используйте один %%s", "manifest_url"), "manifest_url: используйте один %s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

// Splitting never drops an empty piece, so n separators always give n+1 pieces: "" gives one empty
// piece, and "a  b" gives a, an empty piece, then b.
TEST(SplitAt, KeepsEveryPieceIncludingEmptyOnes) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Pieces want;
  } cases[] = {
      {"", {""}},        {"a", {"a"}},      {"a b", {"a", "b"}},
      {" a", {"", "a"}}, {"a ", {"a", ""}}, {"a  b", {"a", "", "b"}},
      {" ", {"", ""}},
  };
  for (const auto& c : cases) {
    // Puts the input text into the failure output, because the comparison alone shows only the two
    // vectors.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(SplitAt(c.text, ' '), c.want);
  }
}

// %w wraps the cause: the outer message embeds the cause's text, and Is and code still find
// kCanceled through two layers. %v only formats the cause, so its code is lost.
TEST(Error, WrappingKeepsTheCauseRecognisable) {
  Error cause("context canceled", Errc::kCanceled);
  Error outer = Errorf("загрузка %s: %w", "a.zip", cause);
  EXPECT_EQ(outer.message(), "загрузка a.zip: context canceled");
  EXPECT_TRUE(outer.Is(Errc::kCanceled));
  EXPECT_EQ(outer.code(), Errc::kCanceled);
  Error twice = Errorf("обновление: %w", outer);
  EXPECT_TRUE(twice.Is(Errc::kCanceled));
  EXPECT_FALSE(Errorf("%v", cause).Is(Errc::kCanceled));  // %v formats, does not wrap
}

// Cancelling a grandchild leaves its parent running. Cancelling the root reaches the child through
// the chain, and the child gets the root's cancel message.
TEST(CancelToken, ChildrenFollowTheirParentOnly) {
  CancelToken root;
  CancelToken child = root.Child();
  CancelToken grandchild = child.Child();
  grandchild.Cancel();
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(child.Cancelled());
  root.Cancel();
  EXPECT_TRUE(child.Cancelled());
  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->message(), "context canceled");
  EXPECT_TRUE(root.Child().Cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancelToken, DeadlineCancelsWithTheDeadlineError) {
  CancelToken root;
  auto t = root.WithTimeout(std::chrono::milliseconds(50));
  EXPECT_FALSE(t.Cancelled());
  // WaitFor returns false when the token ends before the 5 s limit. Here the 50 ms deadline ends
  // it, so the wait must stop long before 5 s.
  EXPECT_FALSE(t.WaitFor(std::chrono::seconds(5))) << "the wait must end at the deadline";
  ASSERT_TRUE(t.Err());
  EXPECT_TRUE(t.Err()->Is(Errc::kDeadlineExceeded));
  EXPECT_EQ(t.Err()->message(), "время ожидания истекло");
  EXPECT_FALSE(root.Cancelled());
  // A child inherits the earlier deadline.
  auto longer = root.WithTimeout(std::chrono::hours(1)).WithTimeout(std::chrono::hours(2));
  // Chaining 1 h and then 2 h keeps the earlier deadline, so the deadline must fall before now
  // plus 61 minutes.
  ASSERT_TRUE(longer.Deadline());
  EXPECT_LT(*longer.Deadline(), CancelToken::Clock::now() + std::chrono::minutes(61));
  // A plain child of a token with a deadline is cancelled when that passes,
  // without anyone waiting on it: the first look notices.
  auto bounded = root.WithTimeout(std::chrono::milliseconds(20));
  auto child = bounded.Child();
  EXPECT_FALSE(child.Cancelled());
  // Sleeps past the parent's 20 ms deadline with nothing waiting; Cancelled must notice on its own
  // that the deadline has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(child.Cancelled());
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(child.Err()->Is(Errc::kDeadlineExceeded));
}

// A waiter blocked for up to 30 s must wake within 10 s when another thread cancels after 30 ms.
TEST(CancelToken, WaitWakesOnCancelAndSubscriptionsRunOnce) {
  CancelToken t;
  int calls = 0;
  auto sub = t.OnCancel([&] { ++calls; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t.Cancel();
  });
  auto start = CancelToken::Clock::now();
  EXPECT_FALSE(t.WaitFor(std::chrono::seconds(30)));
  EXPECT_LT(CancelToken::Clock::now() - start, std::chrono::seconds(10));
  canceller.join();
  // A second Cancel must not fire the subscriber again, so calls stays at 1.
  t.Cancel();
  EXPECT_EQ(calls, 1);
  int late = 0;
  auto lateSub = t.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "subscribing to a cancelled token runs at once";
}

// Dropping a subscription while its callback runs on the cancelling thread
// waits for the callback: what it captured (a session it aborts) may be
// freed right after the drop. A callback that drops its own subscription,
// and a subscription assigned over, neither wait for themselves nor leave
// the old callback registered.
TEST(CancelToken, DroppingASubscriptionWaitsForItsRunningCallback) {
  // Twenty rounds with callback sleeps of 5, 15, 25 and 35 ms (round % 4 * 10 + 5) vary how far
  // the callback has got when the drop happens.
  for (int round = 0; round < 20; ++round) {
    CancelToken t;
    std::atomic<bool> entered{false};
    auto captured = std::make_unique<std::atomic<int>>(0);
    auto sub = std::make_unique<CancelToken::Subscription>(t.OnCancel([&, p = captured.get()] {
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10 + 5));
      p->store(1);
    }));
    std::thread canceller([&] { t.Cancel(); });
    // Spins until the callback is running on the cancelling thread, so the reset below really
    // overlaps it.
    while (!entered)
      std::this_thread::yield();
    // The reset must block until the callback has stored 1. If it returned early, the check would
    // see 0, and freeing captured would free memory the callback still writes.
    sub.reset();
    EXPECT_EQ(captured->load(), 1) << "the drop returned while the callback still ran";
    captured.reset();
    canceller.join();
  }

  CancelToken self;
  std::optional<CancelToken::Subscription> own;
  int ran = 0;
  // The callback resets its own subscription from inside Cancel; that reset must not wait for
  // itself and hang.
  own = self.OnCancel([&] {
    ++ran;
    own.reset();
  });
  std::thread canceller([&] { self.Cancel(); });
  canceller.join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(own.has_value());

  CancelToken replaced;
  int first = 0, second = 0;
  auto sub = replaced.OnCancel([&] { ++first; });
  // Assigning a new subscription over sub must unregister the first callback, so only second runs
  // on cancel.
  sub = replaced.OnCancel([&] { ++second; });
  replaced.Cancel();
  EXPECT_EQ(first, 0) << "a subscription assigned over stays registered";
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace kestrune
