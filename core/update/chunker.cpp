#include "core/update/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "core/platform/stream.h"

namespace kestrune {

namespace {

// 256 fixed pseudo-random words (SplitMix64 from a fixed seed), made at
// compile time so that no table of magic numbers has to be checked by eye.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x6b65737472756e65;  // "kestrune"
  for (auto& g : gear) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    g = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// The hash shifts left once per byte, so its top bits have seen the most
// bytes (bit 63 the last 64): the masks test the top bits. Normalised
// chunking: before the average size a cut needs two bits more to be zero,
// after it two bits fewer, which pulls chunk sizes towards the average.
constexpr std::uint64_t topBits(int n) {
  return n <= 0 ? 0 : ~std::uint64_t{0} << (64 - n);
}

}  // namespace

bool validChunkParams(const ChunkParams& p) {
  return p.min >= 64 && p.min < p.avg && p.avg < p.max && std::has_single_bit(p.avg) &&
         p.max <= 64u * 1024 * 1024 && std::bit_width(p.avg) >= 4;
}

std::size_t chunkLength(std::span<const std::uint8_t> data, const ChunkParams& p) {
  const std::size_t size = data.size();
  if (size <= p.min)
    return size;
  const int bits = std::bit_width(p.avg) - 1;
  const std::uint64_t hard = topBits(bits + 2), easy = topBits(bits - 2);
  const std::size_t normal = std::min<std::size_t>(p.avg, size);
  const std::size_t end = std::min<std::size_t>(p.max, size);
  const std::uint8_t* b = data.data();
  std::uint64_t hash = 0;
  // The bytes before min are never a cut, but the hash must have seen the
  // 64 before the first place that could be one.
  std::size_t i = p.min - 64;
  for (; i < p.min; ++i)
    hash = (hash << 1) + kGear[b[i]];
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear[b[i]];
    if (!(hash & hard))
      return i + 1;
  }
  for (; i < end; ++i) {
    hash = (hash << 1) + kGear[b[i]];
    if (!(hash & easy))
      return i + 1;
  }
  return end;
}

Status ChunkStream(const CancelToken& token,
                   Reader& in,
                   const ChunkParams& p,
                   const std::function<Status(std::span<const std::uint8_t>)>& chunk) {
  // Room for several maximal chunks: a chunk is always cut from bytes that
  // are all in the buffer, and a refill moves less than one chunk to the
  // front for every three or more it reads.
  std::vector<std::uint8_t> buf(std::size_t{p.max} * 4);
  std::size_t begin = 0, filled = 0;
  bool eof = false;
  for (;;) {
    if (!eof && filled - begin < p.max) {
      if (auto c = token.Check(); !c)
        return c;
      std::copy(buf.begin() + begin, buf.begin() + filled, buf.begin());
      filled -= begin;
      begin = 0;
      while (!eof && filled < buf.size()) {
        auto n = in.Read(std::span(buf).subspan(filled));
        if (!n)
          return Fail(n.error());
        eof = *n == 0;
        filled += *n;
      }
    }
    if (begin == filled)
      return {};
    std::span<const std::uint8_t> rest(buf.data() + begin, filled - begin);
    const std::size_t n = chunkLength(rest, p);
    if (auto s = chunk(rest.first(n)); !s)
      return s;
    begin += n;
  }
}

}  // namespace kestrune
