#include "core/platform/digest.h"

#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/sha256_ni.h"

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

// With the CPU's SHA extensions the hash runs here at several times the speed
// of the system provider; without them it goes through CNG as before.
struct SHA256Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool fast = false;
  std::uint32_t words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t pending[64];
  std::size_t pendingSize = 0;
  std::uint64_t total = 0;
  ~State() {
    if (hash)
      BCryptDestroyHash(hash);
  }

  void absorb(const std::uint8_t* p, std::size_t size) {
    total += size;
    if (pendingSize > 0) {
      std::size_t take = std::min(size, sizeof pending - pendingSize);
      std::memcpy(pending + pendingSize, p, take);
      pendingSize += take;
      p += take;
      size -= take;
      if (pendingSize < sizeof pending)
        return;
      Sha256CompressBlocks(words, pending, 1);
      pendingSize = 0;
    }
    std::size_t blocks = size / 64;
    if (blocks > 0)
      Sha256CompressBlocks(words, p, blocks);
    p += blocks * 64;
    size -= blocks * 64;
    std::memcpy(pending, p, size);
    pendingSize = size;
  }

  void finish(std::uint8_t digest[32]) {
    std::uint64_t bits = total * 8;
    std::uint8_t tail[72] = {0x80};
    std::size_t padding = (pendingSize < 56 ? 56 : 120) - pendingSize;
    for (int i = 0; i < 8; ++i)
      tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    absorb(tail, padding + 8);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j)
        digest[4 * i + j] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * j));
    }
  }
};

SHA256Hasher::SHA256Hasher(Engine engine) : state_(std::make_unique<State>()) {
  state_->fast = engine == Engine::kAuto && Sha256ExtensionsAvailable();
  if (state_->fast)
    return;
  if (BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    std::fputs("fatal: SHA-256 hash unavailable\n", stderr);
    std::abort();
  }
}
SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::Update(const void* data, std::size_t size) {
  if (state_->fast) {
    state_->absorb(static_cast<const std::uint8_t*>(data), size);
    return;
  }
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state_->hash, p, chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string SHA256Hasher::Hex() {
  std::uint8_t digest[32];
  if (state_->fast) {
    state_->finish(digest);
  } else {
    BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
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
