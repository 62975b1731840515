// The background picture's slow work, off the window thread: reading and
// decoding the settings' picture (up to 64 MiB and 32 Mpx) and scaling it
// for each new size of the window. One worker takes the newest request of
// each kind; a result that a newer load or a newer size has made stale is
// dropped, never shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/settings.h"

namespace kestrune::ui {

// The decoded picture, composited over the window's colour: R, G, B, 255.
struct BackgroundPixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct DecodedBackground {
  std::shared_ptr<const BackgroundPixels> pixels;  // null when nothing is shown
  std::string problem;                             // the status text of a problem, or ""
};

// Reads and decodes the settings' picture (none set: no pixels and no problem).
DecodedBackground DecodeBackground(const Settings& s);

// The picture cropped to cover a logical w × h area and scaled to dw × dh
// device pixels, as the rows of a top-down 32-bit DIB (B, G, R, 255).
std::vector<std::uint8_t> ScaleBackground(const BackgroundPixels& picture,
                                          int w,
                                          int h,
                                          int dw,
                                          int dh);

class BackgroundWork {
 public:
  struct Scaled {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
  };
  // What finished since the last Take().
  struct Finished {
    std::optional<std::string> problem;  // set once a load ended ("" when it went well)
    std::optional<Scaled> scaled;        // the newest size asked for, once it is ready
  };
  using Decoder = std::function<DecodedBackground()>;
  using Scaler = std::function<
      std::vector<std::uint8_t>(const BackgroundPixels&, int w, int h, int dw, int dh)>;

  // `ready` runs on the worker whenever a result waits for Take().
  explicit BackgroundWork(std::function<void()> ready, Scaler scale = ScaleBackground);
  ~BackgroundWork();  // waits for the job in hand
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Forgets the picture and every size asked of it, and decodes anew.
  void Load(Decoder decode);
  // Asks for the picture covering logical w × h at dw × dh device pixels;
  // a size asked for before and not delivered yet is dropped.
  void Scale(int w, int h, int dw, int dh);
  // Whether the current load has produced a picture.
  bool HasPicture() const;
  Finished Take();

 private:
  struct request {
    int w = 0, h = 0, dw = 0, dh = 0;
    std::uint64_t generation = 0;
    bool operator==(const request&) const = default;
  };
  void run();

  mutable std::mutex mu_;
  // A plain condition variable and flag: the stop-token wait of this
  // toolchain's library can leave the joining thread waiting for ever (its
  // stop callback's semaphore misses a wake-up).
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Decoder> decode_;                   // waiting to start
  std::shared_ptr<const BackgroundPixels> pixels_;  // of the current load
  std::optional<request> asked_;                    // the newest size asked for
  bool scalePending_ = false;                       // asked_ waits to start
  std::optional<std::string> problem_;
  std::optional<Scaled> scaled_;
  std::function<void()> ready_;
  Scaler scale_;
  std::thread worker_;  // last: it starts once everything it uses exists
};

}  // namespace kestrune::ui
