/*
 * Turns the theme's background picture into pixels and scales them to the window, with one worker
 * thread doing both off the caller's thread. DecodeBackground reads the file, checks its
 * dimensions before decoding, and makes every pixel opaque; ScaleBackground crops and resizes that
 * picture into BGRA rows. BackgroundWork keeps all shared state under mu_: Load bumps generation_
 * and queues a decoder, Scale records the newest size, and run does each job unlocked and keeps
 * its result only if no newer Load or Scale came meanwhile. Results are announced through the
 * ready callback and collected with Take.
 */
#include "ui/background_work.h"

#include <algorithm>
#include <utility>

#include "core/base/utf.h"
#include "core/net/remote_settings.h"
#include "core/platform/files.h"
#include "core/platform/image.h"
#include "ui/paint_model.h"

namespace kestrune::ui {
namespace {

// 64 × 1048576 bytes is 64 MiB; ReadFileBytes gets it as its cap, and a kTooLarge error selects
// the too-large status text.
constexpr std::int64_t kBackgroundFileLimit = 64 * 1048576;

constexpr const char* kBackgroundMissingText = "Фон не найден; используется цвет темы";
constexpr const char* kBackgroundTooLargeText = "Фон больше 64 МБ; используется цвет темы";
constexpr const char* kBackgroundSizeStatus = "Неподдерживаемый размер фона";
constexpr const char* kBackgroundUnreadableText = "Не удалось прочитать фон";

DecodedBackground problem(const char* text) {
  return DecodedBackground{nullptr, text};
}

}  // namespace

DecodedBackground DecodeBackground(const Settings& s) {
  const std::string& image = s.Theme.BackgroundImage;
  if (image.empty())
    return {};
  // A text containing a scheme separator is not read as a file at all; it gets the unreadable
  // status.
  if (image.find("://") != std::string::npos)
    return problem(kBackgroundUnreadableText);
  auto bytes = ReadFileBytes(PathFromText(s.Resolve(image)), kBackgroundFileLimit);
  if (!bytes) {
    return problem(bytes.error().code() == Errc::kTooLarge ? kBackgroundTooLargeText
                                                           : kBackgroundMissingText);
  }
  // Dimensions come from the header alone, so an oversized picture is refused before DecodeImage
  // runs; the pixel product is formed in 64 bits so it cannot wrap before the compare.
  auto info = ReadImageInfo(*bytes);
  if (!info || info->width > kMaxBackgroundSide || info->height > kMaxBackgroundSide ||
      static_cast<std::int64_t>(info->width) * info->height > kMaxBackgroundPixels) {
    return problem(kBackgroundSizeStatus);
  }
  auto decoded = DecodeImage(*bytes);
  if (!decoded)
    return problem(kBackgroundUnreadableText);
  auto pixels = std::make_shared<BackgroundPixels>();
  pixels->width = decoded->width;
  pixels->height = decoded->height;
  pixels->rgba.resize(decoded->pixels.size());
  for (std::size_t i = 0; i + 3 < decoded->pixels.size(); i += 4) {
    // Alpha is widened to 16 bits (255 × 257 = 65535). For channel 200 at alpha 128: a16 = 32896,
    // and 51400 × 32896 / 65535 gives 25800, which CompositeOverBackground receives together with
    // a16.
    int a16 = decoded->pixels[i + 3] * 257;
    for (int c = 0; c < 3; ++c) {
      int premultiplied = decoded->pixels[i + c] * 257 * a16 / 65535;
      pixels->rgba[i + c] = static_cast<std::uint8_t>(CompositeOverBackground(premultiplied, a16));
    }
    // The colour channels already hold the picture composited over the background, so alpha is set
    // opaque.
    pixels->rgba[i + 3] = 255;
  }
  return DecodedBackground{std::move(pixels), ""};
}

std::vector<std::uint8_t> ScaleBackground(const BackgroundPixels& picture,
                                          int w,
                                          int h,
                                          int dw,
                                          int dh) {
  // Degenerate input yields an empty vector, which run treats as no result and never stores.
  if (picture.rgba.empty() || w <= 0 || h <= 0 || dw <= 0 || dh <= 0)
    return {};
  // Rows are copied one at a time because each source row spans picture.width pixels while the
  // crop spans only crop.w.
  Crop crop = BackgroundCrop(picture.width, picture.height, w, h);
  RGBAImage part;
  part.width = crop.w;
  part.height = crop.h;
  part.pixels.resize(static_cast<std::size_t>(crop.w) * crop.h * 4);
  for (int row = 0; row < crop.h; ++row) {
    const std::uint8_t* from =
        &picture.rgba[(static_cast<std::size_t>(crop.y + row) * picture.width + crop.x) * 4];
    std::copy(from, from + static_cast<std::size_t>(crop.w) * 4,
              &part.pixels[static_cast<std::size_t>(row) * crop.w * 4]);
  }
  RGBAImage sized = ResizeCatmullRom(part, dw, dh);
  const std::size_t bytes = static_cast<std::size_t>(dw) * dh * 4;
  // A resize that returns fewer than dw × dh × 4 bytes is treated as failure.
  if (sized.pixels.size() < bytes)
    return {};
  std::vector<std::uint8_t> out(bytes);
  // Swaps the first and third bytes, turning R, G, B into the DIB's B, G, R.
  for (std::size_t i = 0; i < bytes; i += 4) {
    out[i] = sized.pixels[i + 2];
    out[i + 1] = sized.pixels[i + 1];
    out[i + 2] = sized.pixels[i];
    out[i + 3] = 255;
  }
  return out;
}

// worker_ is declared last, so run starts only after ready_, scale_ and the mutex exist.
BackgroundWork::BackgroundWork(std::function<void()> ready, Scaler scale)
    : ready_(std::move(ready)), scale_(std::move(scale)), worker_([this] { run(); }) {}

BackgroundWork::~BackgroundWork() {
  {
    std::lock_guard lock(mu_);
    // Setting stopping_ under the lock keeps the worker from missing the wake-up between its
    // predicate check and its wait; join then waits for the job in hand.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void BackgroundWork::Load(Decoder decode) {
  {
    std::lock_guard lock(mu_);
    // A new generation makes any decode in flight and every earlier size request stale, since run
    // compares generations and request equality includes them.
    ++generation_;
    decode_ = std::move(decode);
    pixels_.reset();
    asked_.reset();
    scalePending_ = false;
    problem_.reset();
    scaled_.reset();
  }
  wake_.notify_all();
}

void BackgroundWork::Scale(int w, int h, int dw, int dh) {
  {
    std::lock_guard lock(mu_);
    request r{w, h, dw, dh, generation_};
    // The same size asked again within one load is a no-op, so repeated resize messages do not
    // rescale.
    if (asked_ == r)
      return;
    asked_ = r;
    scalePending_ = true;
    scaled_.reset();  // made for a size no longer wanted
  }
  wake_.notify_all();
}

bool BackgroundWork::HasPicture() const {
  std::lock_guard lock(mu_);
  return pixels_ != nullptr;
}

BackgroundWork::Finished BackgroundWork::Take() {
  std::lock_guard lock(mu_);
  Finished f;
  f.problem = std::exchange(problem_, std::nullopt);
  f.scaled = std::exchange(scaled_, std::nullopt);
  return f;
}

void BackgroundWork::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    // A Scale that arrives before the picture exists keeps waiting until a decode sets pixels_.
    wake_.wait(lock, [&] { return stopping_ || decode_ || (scalePending_ && pixels_); });
    if (stopping_)
      return;
    // A queued decode is served before a pending scale.
    if (decode_) {
      Decoder decode = std::move(*decode_);
      decode_.reset();
      const std::uint64_t generation = generation_;
      // Slow work runs unlocked so Load, Scale and Take never block on it.
      lock.unlock();
      DecodedBackground decoded = decode();
      lock.lock();
      if (generation != generation_)
        continue;  // a newer load replaced it
      pixels_ = std::move(decoded.pixels);
      problem_ = std::move(decoded.problem);
    } else {
      const request r = *asked_;
      scalePending_ = false;
      // The shared_ptr copy keeps the picture alive while unlocked, even if Load resets pixels_.
      std::shared_ptr<const BackgroundPixels> picture = pixels_;
      lock.unlock();
      Scaled sized{r.dw, r.dh, scale_(*picture, r.w, r.h, r.dw, r.dh)};
      lock.lock();
      if (asked_ != r || sized.bgra.empty())
        continue;  // a newer load or size came meanwhile
      scaled_ = std::move(sized);
    }
    // ready_ runs unlocked so it may call Take or Scale without deadlocking on mu_.
    lock.unlock();
    if (ready_)
      ready_();
    lock.lock();
  }
}

}  // namespace kestrune::ui
