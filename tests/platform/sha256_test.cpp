/*
 * Checks SHA256Hasher on its automatic engine and its system engine. Four standard inputs must
 * give their published digests whether they are fed whole or in 7-byte pieces. When the CPU has
 * SHA extensions, random data is also hashed by both engines and the results must match. hashWith
 * feeds the data through Update in fixed pieces, with the last piece possibly shorter, and returns
 * the hex digest.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/platform/digest.h"
#include "core/platform/sha256_ni.h"

namespace kestrune {
namespace {

// A piece larger than the data, such as size + 1, gives a single Update. For empty data the loop
// never runs, so only Hex on a fresh hasher is checked.
std::string hashWith(SHA256Hasher::Engine engine, std::string_view data, std::size_t piece) {
  SHA256Hasher h(engine);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    h.Update(data.data() + at, std::min(piece, data.size() - at));
  }
  return h.Hex();
}

TEST(SHA256, KnownVectorsOnBothEngines) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (auto engine : {SHA256Hasher::Engine::kAuto, SHA256Hasher::Engine::kSystem}) {
    for (const auto& c : cases) {
      EXPECT_EQ(hashWith(engine, c.input, c.input.size() + 1), c.digest) << c.input.size();
      EXPECT_EQ(hashWith(engine, c.input, 7), c.digest) << c.input.size();
    }
  }
}

// Lengths around the block and padding boundaries, fed in odd pieces, must
// agree with the system provider byte for byte.
TEST(SHA256, FastPathAgreesWithTheSystemOnRandomLengthsAndPieces) {
  if (!Sha256ExtensionsAvailable())
    GTEST_SKIP() << "this CPU has no SHA extensions";
  // The fixed seed 7 gives the same data, lengths and piece sizes on every run, so a failure can
  // be reproduced.
  std::mt19937 rng(7);
  std::string data(70000, '\0');
  for (auto& ch : data)
    ch = static_cast<char>(rng());
  // SHA-256 padding adds one byte plus an 8-byte length. A 55-byte tail fits in one 64-byte block
  // (55 + 1 + 8 = 64), while 56 needs a second block. These lengths straddle that point and the
  // block ends at 64 and 128.
  std::vector<std::size_t> lengths{0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
  for (int i = 0; i < 200; ++i)
    lengths.push_back(rng() % data.size());
  for (std::size_t len : lengths) {
    std::string_view view(data.data(), len);
    // Piece sizes from 1 to 200 split the data at arbitrary offsets, including inside blocks.
    std::size_t piece = 1 + rng() % 200;
    EXPECT_EQ(hashWith(SHA256Hasher::Engine::kAuto, view, piece),
              hashWith(SHA256Hasher::Engine::kSystem, view, len + 1))
        << "length " << len << " piece " << piece;
  }
}

}  // namespace
}  // namespace kestrune
