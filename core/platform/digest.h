// Streaming hashes: xxHash64 (seed 0) and SHA-256 through Windows' CNG.
// Digests are lower-case hexadecimal: 16 and 64 digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

std::string HexLower(std::span<const std::uint8_t> bytes);

class XXH64Hasher {
 public:
  XXH64Hasher();
  ~XXH64Hasher();
  XXH64Hasher(const XXH64Hasher&) = delete;
  XXH64Hasher& operator=(const XXH64Hasher&) = delete;

  void Update(const void* data, std::size_t size);
  std::uint64_t Value() const;
  std::string Hex() const;  // 16 lower-case digits

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class SHA256Hasher {
 public:
  // Uses the processor's SHA extensions where it has them, else CNG.
  SHA256Hasher();
  // `accelerated` false forces CNG (for comparing the two).
  explicit SHA256Hasher(bool accelerated);
  // Whether the processor's SHA extensions are used.
  static bool Accelerated();
  ~SHA256Hasher();
  SHA256Hasher(const SHA256Hasher&) = delete;
  SHA256Hasher& operator=(const SHA256Hasher&) = delete;

  void Update(const void* data, std::size_t size);
  // Finishes the hash; the hasher must not be updated afterwards.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string XXH64Hex(std::string_view data);
std::string SHA256Hex(std::string_view data);

// Fills `out` from the system's cryptographic random source.
Status RandomBytes(std::span<std::uint8_t> out);

}  // namespace kestrune
