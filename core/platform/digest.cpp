#include "core/platform/digest.h"

#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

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

struct SHA256Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
  if (BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    std::fputs("fatal: SHA-256 hash unavailable\n", stderr);
    std::abort();
  }
}
SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::Update(const void* data, std::size_t size) {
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
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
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
  if (st != 0) return Fail(Error("system random source failed"));
  return {};
}

}  // namespace kestrune
