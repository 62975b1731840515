#include "core/platform/digest.h"

#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <windows.h>
// After windows.h, which defines its types.
#include <bcrypt.h>

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrune {

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct XXH64Hasher::State {
  XXH64_state_t s;
};

XXH64Hasher::XXH64Hasher() : state_(std::make_unique<State>()) {
  XXH64_reset(&state_->s, 0);
}
XXH64Hasher::~XXH64Hasher() = default;

void XXH64Hasher::Update(const void* data, std::size_t size) {
  XXH64_update(&state_->s, data, size);
}

std::uint64_t XXH64Hasher::Value() const {
  return XXH64_digest(&state_->s);
}

std::string XXH64Hasher::Hex() const {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Value()));
  return buf;
}

namespace {

// One algorithm provider for the process; CNG providers are thread-safe.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      // Without SHA-256 no download can be checked: nothing sensible remains.
      std::fputs("fatal: SHA-256 provider unavailable\n", stderr);
      std::abort();
    }
    return h;
  }();
  return provider;
}

}  // namespace

// SHA-256 with the processor's SHA extensions: about seven times the speed
// of CNG under Wine, which matters when every packed file is hashed twice.
// Used only where the processor has them; CNG otherwise. Both give the
// same digests (a test compares them).
namespace {

bool cpuHasSHA() {
  static const bool has = [] {
    int regs[4] = {};
    __cpuid_count(0, 0, regs[0], regs[1], regs[2], regs[3]);
    if (regs[0] < 7)
      return false;
    __cpuid_count(1, 0, regs[0], regs[1], regs[2], regs[3]);
    const bool sse41 = (regs[2] & (1 << 19)) != 0;
    const bool ssse3 = (regs[2] & (1 << 9)) != 0;
    __cpuid_count(7, 0, regs[0], regs[1], regs[2], regs[3]);
    const bool sha = (regs[1] & (1 << 29)) != 0;
    return sse41 && ssse3 && sha;
  }();
  return has;
}

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs whole 64-byte blocks through the compression function.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256Blocks(std::uint32_t state[8],
                                                              const std::uint8_t* data,
                                                              std::size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i w[4];
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                mask);
      }
      const __m128i cur = w[i % 4];
      __m128i msg =
          _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      if (i >= 3 && i <= 14) {
        __m128i& next = w[(i + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      if (i >= 1 && i <= 12)
        w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], cur);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

}  // namespace

struct SHA256Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;  // the CNG path
  bool native = false;                // the SHA-extension path
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t buf[64] = {};
  std::size_t used = 0;
  std::uint64_t total = 0;
  ~State() {
    if (hash)
      BCryptDestroyHash(hash);
  }
};

SHA256Hasher::SHA256Hasher() : SHA256Hasher(cpuHasSHA()) {}

SHA256Hasher::SHA256Hasher(bool accelerated) : state_(std::make_unique<State>()) {
  if (accelerated && cpuHasSHA()) {
    state_->native = true;
    return;
  }
  if (BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    std::fputs("fatal: SHA-256 hash unavailable\n", stderr);
    std::abort();
  }
}
SHA256Hasher::~SHA256Hasher() = default;

bool SHA256Hasher::Accelerated() {
  return cpuHasSHA();
}

void SHA256Hasher::Update(const void* data, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(data);
  State& s = *state_;
  if (s.native) {
    s.total += size;
    if (s.used > 0) {
      std::size_t n = std::min(size, sizeof s.buf - s.used);
      std::memcpy(s.buf + s.used, p, n);
      s.used += n;
      p += n;
      size -= n;
      if (s.used < sizeof s.buf)
        return;
      sha256Blocks(s.h, s.buf, 1);
      s.used = 0;
    }
    if (size >= 64) {
      sha256Blocks(s.h, p, size / 64);
      p += size / 64 * 64;
      size %= 64;
    }
    std::memcpy(s.buf, p, size);
    s.used = size;
    return;
  }
  auto* q = const_cast<PUCHAR>(p);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(s.hash, q, chunk, 0);
    q += chunk;
    size -= chunk;
  }
}

std::string SHA256Hasher::Hex() {
  std::uint8_t digest[32];
  State& s = *state_;
  if (!s.native) {
    BCryptFinishHash(s.hash, digest, sizeof digest, 0);
    return HexLower(digest);
  }
  const std::uint64_t bits = s.total * 8;
  std::uint8_t tail[128] = {};
  std::memcpy(tail, s.buf, s.used);
  tail[s.used] = 0x80;
  const std::size_t len = s.used + 9 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i)
    tail[len - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  sha256Blocks(s.h, tail, len / 64);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(s.h[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(s.h[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(s.h[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(s.h[i]);
  }
  return HexLower(digest);
}

std::string XXH64Hex(std::string_view data) {
  XXH64Hasher h;
  h.Update(data.data(), data.size());
  return h.Hex();
}

std::string SHA256Hex(std::string_view data) {
  SHA256Hasher h;
  h.Update(data.data(), data.size());
  return h.Hex();
}

Status RandomBytes(std::span<std::uint8_t> out) {
  NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0)
    return Fail(Error("system random source failed"));
  return {};
}

}  // namespace kestrune
