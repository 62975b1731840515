#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/utf.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"
#include "ui/background_work.h"

namespace kestrune::ui {
namespace {

// What the window says about a background picture it cannot show: a file
// over the 64 MiB read limit is too large, not missing.
TEST(BackgroundPicture, StatusNamesWhyThePictureIsNotShown) {
  test::TempDir dir;
  test::WriteFile(dir / "small.png", "not a picture");
  test::WriteFile(dir / "huge.png", "");
  std::filesystem::resize_file(dir / "huge.png", 64 * 1048576 + 1);

  struct Case {
    const char* file;
    const char* status;
  } cases[] = {
      {"absent.png", "Фон не найден; используется цвет темы"},
      {"huge.png", "Фон больше 64 МБ; используется цвет темы"},
      {"small.png", "Неподдерживаемый размер фона"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Base = PathText(dir.path());
    s.Theme.BackgroundImage = c.file;
    DecodedBackground decoded = DecodeBackground(s);
    EXPECT_EQ(decoded.problem, c.status) << c.file;
    EXPECT_FALSE(decoded.pixels) << c.file;
  }
}

// A worker whose results are waited for as the window does: a wake, then
// Take() on the "window" thread.
struct Worker {
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  BackgroundWork work;

  explicit Worker(BackgroundWork::Scaler scale = ScaleBackground)
      : work(
            [this] {
              std::lock_guard lock(mu);
              ++wakes;
              cv.notify_all();
            },
            std::move(scale)) {}
  // Waits for the wake number `n` (at most 10 s).
  bool wake(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return wakes >= n; });
  }
};

std::shared_ptr<const BackgroundPixels> plain(int w, int h, std::uint8_t red) {
  auto p = std::make_shared<BackgroundPixels>();
  p->width = w;
  p->height = h;
  for (int i = 0; i < w * h; ++i)
    p->rgba.insert(p->rgba.end(), {red, 0, 0, 255});
  return p;
}

// A load that a newer one replaced while it decoded is never shown; what the
// newer one decoded is, scaled for the newest size asked for.
TEST(BackgroundWork, AReplacedLoadIsDroppedAndTheNewOneScales) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  Worker w;
  w.work.Load([&] {
    started.set_value();
    released.wait();
    return DecodedBackground{plain(8, 8, 10), ""};
  });
  started.get_future().wait();  // the worker is inside the first decode
  w.work.Load([&] { return DecodedBackground{plain(8, 8, 200), ""}; });
  release.set_value();
  ASSERT_TRUE(w.wake(1));
  BackgroundWork::Finished done = w.work.Take();
  ASSERT_TRUE(done.problem);
  EXPECT_EQ(*done.problem, "");
  ASSERT_TRUE(w.work.HasPicture());

  w.work.Scale(8, 8, 4, 4);
  ASSERT_TRUE(w.wake(2));
  done = w.work.Take();
  EXPECT_FALSE(done.problem);
  ASSERT_TRUE(done.scaled);
  EXPECT_EQ(done.scaled->width, 4);
  EXPECT_EQ(done.scaled->height, 4);
  ASSERT_EQ(done.scaled->bgra.size(), 4u * 4 * 4);
  EXPECT_EQ(done.scaled->bgra[2], 200);  // red of the second load, in B, G, R order
  EXPECT_EQ(done.scaled->bgra[3], 255);
}

// A size scaled while a newer size was asked for is dropped: the window only
// ever receives the size it asked for last.
TEST(BackgroundWork, AStaleSizeIsDroppedAndTheNewestIsDelivered) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> inFirst;
  int scaled = 0;
  Worker w([&](const BackgroundPixels& p, int lw, int lh, int dw, int dh) {
    if (++scaled == 1) {
      inFirst.set_value();
      released.wait();
    }
    return ScaleBackground(p, lw, lh, dw, dh);
  });
  w.work.Load([] { return DecodedBackground{plain(16, 16, 50), ""}; });
  ASSERT_TRUE(w.wake(1));
  (void)w.work.Take();
  w.work.Scale(16, 16, 10, 10);
  inFirst.get_future().wait();  // the worker scales 10 × 10
  w.work.Scale(16, 16, 12, 12);
  release.set_value();
  ASSERT_TRUE(w.wake(2));
  BackgroundWork::Finished done = w.work.Take();
  ASSERT_TRUE(done.scaled);
  EXPECT_EQ(done.scaled->width, 12);
  EXPECT_EQ(done.scaled->height, 12);
  EXPECT_EQ(scaled, 2);
}

// A load that fails says why and leaves no picture; asking for a size then
// scales nothing.
TEST(BackgroundWork, AFailedLoadGivesItsProblemAndNoPicture) {
  Worker w;
  w.work.Load([] { return DecodedBackground{nullptr, "Фон не найден; используется цвет темы"}; });
  ASSERT_TRUE(w.wake(1));
  BackgroundWork::Finished done = w.work.Take();
  ASSERT_TRUE(done.problem);
  EXPECT_EQ(*done.problem, "Фон не найден; используется цвет темы");
  EXPECT_FALSE(w.work.HasPicture());
  EXPECT_FALSE(done.scaled);
}

}  // namespace
}  // namespace kestrune::ui
