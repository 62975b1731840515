/*
 * Checks the text form of a chunk index. Writing and parsing must round-trip, a malformed or
 * inconsistent index must be refused with a message that names its 1-based line, and object names
 * are built from a digest. The sample, a 400-byte file in two 200-byte chunks, is the valid base
 * that each refusal row breaks in one place.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/update/chunk_index.h"

namespace kestrune {
namespace {

// Three different 64-character lowercase digests, so a field written in the wrong place cannot
// still compare equal.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c');

ChunkIndex sample() {
  ChunkIndex index;
  // The same bounds the chunker test accepts as usable: min 64, avg 128, max 256.
  index.params = {64, 128, 256};
  index.size = 400;
  index.sha256 = kA;
  // Each chunk is offset, length, digest, packed size. Offsets 0 and 200 with length 200 cover all
  // 400 bytes without a gap, and the first chunk's 200 exceeds min 64 while both stay under max
  // 256.
  index.chunks = {{0, 200, kB, 150}, {200, 200, kC, 201}};
  return index;
}

TEST(ChunkIndex, ReadsWhatItWrites) {
  const std::string text = ChunkIndexText(sample());
  EXPECT_EQ(text, "kestrune-chunks 1\nparams 64 128 256\nfile 400 " + kA + "\n0 200 " + kB +
                      " 150\n200 200 " + kC + " 201\n");
  auto back = ParseChunkIndex(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample());

  // A zero-size file with no chunks is still a valid index and must round-trip.
  ChunkIndex empty = sample();
  empty.size = 0;
  empty.chunks.clear();
  auto none = ParseChunkIndex(ChunkIndexText(empty));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, empty);
}

TEST(ChunkIndex, RefusesWhatDoesNotDescribeTheFile) {
  const std::string head = "kestrune-chunks 1\nparams 64 128 256\nfile 400 " + kA + "\n";
  struct Row {
    const char* name;
    std::string text;
    int line;
  } rows[] = {
      {"another format", "kestrune-chunks 2\n" + head.substr(18), 1},
      {"no end of line", head + "0 200 " + kB + " 150\n200 200 " + kC + " 201", 5},
      {"unusable bounds", "kestrune-chunks 1\nparams 64 100 256\nfile 400 " + kA + "\n", 2},
      {"negative size", "kestrune-chunks 1\nparams 64 128 256\nfile -4 " + kA + "\n", 3},
      {"upper-case digest",
       "kestrune-chunks 1\nparams 64 128 256\nfile 400 " + std::string(64, 'A') + "\n", 3},
      {"a gap", head + "0 200 " + kB + " 150\n201 199 " + kC + " 201\n", 5},
      {"a chunk past the end", head + "0 200 " + kB + " 150\n200 256 " + kC + " 201\n", 5},
      {"the file not covered", head + "0 200 " + kB + " 150\n", 4},
      {"a chunk over the maximum", head + "0 300 " + kB + " 150\n300 100 " + kC + " 90\n", 4},
      {"a short chunk before the last", head + "0 64 " + kB + " 50\n64 336 " + kC + " 300\n", 4},
      {"a packed size no compressor gives",
       head + "0 200 " + kB + " 99999\n200 200 " + kC + " 201\n", 4},
      {"a number with a sign", head + "+0 200 " + kB + " 150\n200 200 " + kC + " 201\n", 4},
      {"a leading zero", head + "0 0200 " + kB + " 150\n200 200 " + kC + " 201\n", 4},
      {"three fields", head + "0 200 " + kB + "\n", 4},
      {"a field too many", head + "0 200 " + kB + " 150 x\n", 4},
      {"a double space", head + "0  200 " + kB + " 150\n", 4},
      {"CRLF line ends", "kestrune-chunks 1\r\nparams 64 128 256\r\n", 1},
  };
  for (const Row& r : rows) {
    auto index = ParseChunkIndex(r.text);
    ASSERT_FALSE(index) << r.name;
    EXPECT_EQ(index.error().message(),
              "неверный индекс частей файла (строка " + std::to_string(r.line) + ")")
        << r.name;
  }
}

// The folder is the digest's first two characters; chunks go under chunks/ with .zst, indexes
// under indexes/ with .idx.
TEST(ChunkIndex, ObjectsAreNamedByTheirContent) {
  EXPECT_EQ(ChunkObjectName(kB), "chunks/bb/" + kB + ".zst");
  EXPECT_EQ(IndexObjectName(kC), "indexes/cc/" + kC + ".idx");
}

}  // namespace
}  // namespace kestrune
