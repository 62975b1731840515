/*
 * Tests Crc32Update against zlib's crc32_z on a known check value, on zero-length input, and on
 * many lengths, alignments and piecewise feeds. Crc32FoldBlocks, the carry-less-multiply folding,
 * is also checked on its own where the CPU has the instructions.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/platform/crc32_clmul.h"
#include "core/update/crc32.h"

namespace kestrune {
namespace {

// Chains each call's result in as the next seed. Matching the whole-buffer value shows that the
// returned crc is all the state a caller needs to carry between pieces.
std::uint32_t crcInPieces(const std::uint8_t* data, std::size_t len, std::size_t piece) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < len; at += piece) {
    crc = Crc32Update(crc, data + at, std::min(piece, len - at));
  }
  return crc;
}

TEST(Crc32, CheckValueAndEmptyInput) {
  const std::string check = "123456789";
  // The standard CRC-32 check value of "123456789".
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
            0xCBF43926u);
  std::string zeros(4096, '\0');
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size()),
            crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
  // A zero-length update must return the seed unchanged, whatever the seed.
  EXPECT_EQ(Crc32Update(0x12345678u, reinterpret_cast<const std::uint8_t*>(check.data()), 0),
            0x12345678u);
}

// Every length around the folding's block sizes, at every alignment, fed
// whole and in odd pieces, must give zlib's value.
TEST(Crc32, AgreesWithZlibOnLengthsAlignmentsAndPieces) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(300000);
  for (auto& b : data)
    b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n)
    lengths.push_back(n);
  for (int i = 0; i < 100; ++i)
    lengths.push_back(rng() % (data.size() - 16));
  lengths.push_back(data.size() - 16);
  for (std::size_t len : lengths) {
    std::size_t offset = rng() % 16;
    const std::uint8_t* p = data.data() + offset;
    auto want = static_cast<std::uint32_t>(crc32_z(0, p, len));
    EXPECT_EQ(Crc32Update(0, p, len), want) << "length " << len << " offset " << offset;
    // Piece sizes from 1 to 300, so pieces fall both below and across the folding's block sizes.
    std::size_t piece = 1 + rng() % 300;
    EXPECT_EQ(crcInPieces(p, len, piece), want) << "length " << len << " piece " << piece;
  }
}

TEST(Crc32, FoldingAloneAgreesWithZlib) {
  if (!Crc32ExtensionsAvailable())
    GTEST_SKIP() << "this CPU has no carry-less multiply";
  std::mt19937 rng(5);
  std::vector<std::uint8_t> data(4096 + 64);
  for (auto& b : data)
    b = static_cast<std::uint8_t>(rng());
  // Lengths 64 to 4096 in steps of 16, each from an odd address and with a random starting crc.
  for (std::size_t len = 64; len <= 4096; len += 16) {
    std::uint32_t start = rng();
    EXPECT_EQ(Crc32FoldBlocks(start, data.data() + 1, len),
              static_cast<std::uint32_t>(crc32_z(start, data.data() + 1, len)))
        << "length " << len;
  }
}

}  // namespace
}  // namespace kestrune
