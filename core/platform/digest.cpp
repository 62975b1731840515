/*
 * Hex encoding and the xxHash64 hasher, with xxHash compiled inline into this file. XXH64Hex and
 * SHA256Hex each build a hasher, feed it the whole input in one Update and return its hex digest.
 */
#include "core/platform/digest.h"

#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>

namespace kestrune {

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high nibble comes first, so the byte 0x3a becomes "3a".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct XXH64Hasher::State {
  XXH64_state_t s;
};

XXH64Hasher::XXH64Hasher() : state_(std::make_unique<State>()) {
  // Seed 0, so equal inputs give equal digests across runs and machines.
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
  // %016llx pads to 16 digits, so 255 becomes 00000000000000ff; buf holds those 16 digits plus the
  // terminating NUL.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Value()));
  return buf;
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

}  // namespace kestrune
