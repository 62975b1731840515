// SHA-256 with the CPU's SHA extensions or through Windows' CNG, and the
// system's random source.
#include "core/platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/sha256_blocks.h"
#include "core/platform/sha256_ni.h"

namespace kestrune {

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
  Sha256Blocks<Sha256CompressBlocks> blocks;
  ~State() {
    if (hash)
      BCryptDestroyHash(hash);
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
    state_->blocks.absorb(static_cast<const std::uint8_t*>(data), size);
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
    state_->blocks.finish(digest);
  } else {
    BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  }
  return HexLower(digest);
}

Status RandomBytes(std::span<std::uint8_t> out) {
  NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0)
    return Fail(Error("system random source failed"));
  return {};
}

}  // namespace kestrune
