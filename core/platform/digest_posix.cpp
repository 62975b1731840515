// SHA-256 and the random source of the native Linux build (sanitizer tests
// and fuzz targets): the plain compression function, so that the sanitizers
// see every byte it reads.
#include "core/platform/digest.h"

#include <sys/random.h>

#include "core/platform/sha256_blocks.h"

namespace kestrune {

namespace {

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// One SHA-256 compression of a 64-byte block into the eight-word state h: the block is expanded
// into 64 message words, 64 rounds run on copies of h, and the result is added back into h.
void compressOne(std::uint32_t h[8], const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read big-endian: bytes 01 02 03 04 give 0x01020304.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k is the eighth working variable, since the name h is taken by the state array.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                       kSha256Round[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Each word of the round output is added to the incoming state, modulo 2^32.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Compresses `blocks` consecutive 64-byte blocks, in order, into `state`; this is the function
// Sha256Blocks is instantiated with below.
void compressBlocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i)
    compressOne(state, data + 64 * i);
}

}  // namespace

struct SHA256Hasher::State {
  Sha256Blocks<compressBlocks> blocks;
};

// The engine argument has no effect in this build: every hasher uses the portable compression.
SHA256Hasher::SHA256Hasher(Engine) : state_(std::make_unique<State>()) {}
SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::Update(const void* data, std::size_t size) {
  state_->blocks.absorb(static_cast<const std::uint8_t*>(data), size);
}

std::string SHA256Hasher::Hex() {
  std::uint8_t digest[32];
  state_->blocks.finish(digest);
  return HexLower(digest);
}

Status RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may fill fewer bytes than asked, so the loop continues from `done`; a return of 0
    // or -1, including an interrupting signal, ends the call with an error.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n <= 0)
      return Fail(Error("system random source failed"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrune
