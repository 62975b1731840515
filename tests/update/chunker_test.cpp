/*
 * Tests content-defined chunking, cut both by chunkLength over an in-memory span and by
 * ChunkStream over a Reader. The two paths must cut identical chunks at any read size, within the
 * bounds of ChunkParams. Cuts should move only near an edit and sizes should average near the
 * target. The tests also cover which parameters are usable and that a read failure, a refused
 * chunk or a cancel stops the stream. lengthsOf and chunksOf give the reference cuts by calling
 * chunkLength repeatedly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/platform/stream.h"
#include "core/update/chunker.h"

namespace kestrune {
namespace {

constexpr ChunkParams kP = kDefaultChunkParams;

// Deterministic for a given seed. Each 64-bit draw fills 8 bytes, and the min trims the last draw
// when n is not a multiple of 8.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> out(n);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

// Hands out the data in pieces of one size, as a file or socket would.
class piecesReader final : public Reader {
 public:
  piecesReader(std::span<const std::uint8_t> data, std::size_t piece)
      : data_(data), piece_(piece) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // n falls to 0 once at_ reaches the end, and the reader reports end of input by returning 0.
    const std::size_t n = std::min({buf.size(), piece_, data_.size() - at_});
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_, at_ = 0;
};

// Advances by each returned length. This only ends because chunkLength returns a positive length
// for non-empty data, which the coverage test checks.
std::vector<std::size_t> lengthsOf(std::span<const std::uint8_t> data) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < data.size();)
    at += out.emplace_back(chunkLength(data.subspan(at), kP));
  return out;
}

std::vector<std::string> chunksOf(std::span<const std::uint8_t> data) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t n : lengthsOf(data)) {
    out.emplace_back(reinterpret_cast<const char*>(data.data() + at), n);
    at += n;
  }
  return out;
}

TEST(Chunker, ChunksCoverTheDataWithinTheirBoundsInAnyReadSize) {
  // Sizes sit on and around each bound. Size 0 must give no chunks at all, 8 MiB gives many.
  const std::size_t sizes[] = {0,      1,      kP.min - 1, kP.min,          kP.min + 1,
                               kP.avg, kP.max, kP.max + 1, 3 * kP.max + 17, 8u << 20};
  for (bool zeros : {false, true}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << (zeros ? "zeros" : "random"));
      // All-zero data has no content to cut on, so it exercises the forced cuts. Random data is
      // seeded with its size, so every size gets different bytes.
      const auto data = zeros ? std::vector<std::uint8_t>(size) : randomBytes(size, size);
      const auto whole = lengthsOf(data);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < whole.size(); ++i) {
        sum += whole[i];
        EXPECT_LE(whole[i], kP.max);
        EXPECT_GT(whole[i], 0u);
        // Only chunks before the last must exceed min; the last chunk ends with the data and may
        // be shorter.
        if (i + 1 < whole.size()) {
          EXPECT_GT(whole[i], kP.min) << "chunk " << i;
        }
      }
      EXPECT_EQ(sum, size);
      // The stream cuts the same chunks whatever size its reads come in.
      for (std::size_t piece : {std::size_t{7777}, std::size_t{kP.max}, std::size_t{3 << 20}}) {
        piecesReader in(data, piece);
        std::vector<std::size_t> streamed;
        ASSERT_TRUE(ChunkStream(CancelToken(), in, kP, [&](std::span<const std::uint8_t> c) {
          streamed.push_back(c.size());
          return Status{};
        }));
        EXPECT_EQ(streamed, whole) << "reads of " << piece;
      }
    }
  }
}

TEST(Chunker, AnEditMovesOnlyTheCutsNearIt) {
  // 24 MiB of random data; the set keeps every original chunk's exact bytes.
  const auto old = randomBytes(24u << 20, 7);
  const auto oldChunks = chunksOf(old);
  const std::set<std::string> known(oldChunks.begin(), oldChunks.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> edited;
  };
  std::vector<Case> cases;
  {
    auto v = old;
    v[v.size() / 2] ^= 0x5a;
    cases.push_back({"one byte changed in the middle", std::move(v)});
  }
  {
    auto v = randomBytes(16 * 1024, 8);
    v.insert(v.end(), old.begin(), old.end());
    cases.push_back({"16 KiB inserted at the front", std::move(v)});
  }
  {
    auto v = old;
    // Removes 100 KiB starting 10 MiB into the data.
    v.erase(v.begin() + (10 << 20), v.begin() + (10 << 20) + 100 * 1024);
    cases.push_back({"100 KiB removed from the middle", std::move(v)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = chunksOf(c.edited);
    // Counts the chunks whose exact bytes never occurred in the original.
    const auto fresh = std::count_if(now.begin(), now.end(),
                                     [&](const std::string& s) { return !known.contains(s); });
    // About 85 chunks; an edit renews the chunk it falls in and at most the
    // one after, where the cuts find their old places again.
    EXPECT_GE(now.size(), 60u);
    EXPECT_LE(fresh, 2);
  }
}

TEST(Chunker, SizesGatherAroundTheAverage) {
  const auto data = randomBytes(64u << 20, 11);
  const auto lengths = lengthsOf(data);
  const double mean = static_cast<double>(data.size()) / static_cast<double>(lengths.size());
  // With 64 MiB of data the mean chunk length must lie between 0.75 and 1.5 times avg.
  EXPECT_GT(mean, kP.avg * 0.75);
  EXPECT_LT(mean, kP.avg * 1.5);
  // Normalised chunking keeps the forced cuts at the maximum rare.
  EXPECT_LT(std::count(lengths.begin(), lengths.end(), std::size_t{kP.max}), 3);
}

TEST(Chunker, ParametersAChunkerCanUse) {
  struct Row {
    ChunkParams p;
    bool valid;
  } rows[] = {
      {kDefaultChunkParams, true},
      {{64, 128, 256}, true},
      {{63, 128, 256}, false},                        // less than the hash's reach
      {{64 * 1024, 200 * 1024, 1024 * 1024}, false},  // average not a power of two
      {{256 * 1024, 256 * 1024, 1024 * 1024}, false},
      {{64 * 1024, 1024 * 1024, 1024 * 1024}, false},
      {{64 * 1024, 256 * 1024, 65u * 1024 * 1024}, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(validChunkParams(r.p), r.valid) << r.p.min << " " << r.p.avg << " " << r.p.max;
}

TEST(Chunker, AFailedReadAChunkRefusedOrACancelStops) {
  const auto data = randomBytes(4u << 20, 3);
  class failingReader final : public Reader {
   public:
    Result<std::size_t> Read(std::span<std::uint8_t>) override { return Fail(Error("disk gone")); }
  } broken;
  auto none = [](std::span<const std::uint8_t>) { return Status{}; };
  // The reader's error comes back from ChunkStream with its message unchanged.
  auto r = ChunkStream(CancelToken(), broken, kP, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk gone");

  piecesReader in(data, 1 << 20);
  int seen = 0;
  r = ChunkStream(CancelToken(), in, kP, [&](std::span<const std::uint8_t>) -> Status {
    // Refuses the second chunk; seen staying at 2 shows that no further chunk is handed out after
    // the refusal.
    return ++seen == 2 ? Fail(Error("store full")) : Status{};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "store full");
  EXPECT_EQ(seen, 2);

  // Cancelled before the stream starts, so ChunkStream must fail even though the reader could
  // supply data.
  CancelToken cancelled;
  cancelled.Cancel();
  piecesReader again(data, 1 << 20);
  EXPECT_FALSE(ChunkStream(cancelled, again, kP, none));
}

}  // namespace
}  // namespace kestrune
