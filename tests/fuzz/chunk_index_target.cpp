/*
 * Fuzzes the chunk index reader. Whatever it accepts must list chunks back to back from offset 0,
 * each between 1 and params.max bytes long, together exactly as long as the file. The index must
 * also be written back as the identical text and read again as an equal index. Rejected input
 * passes.
 */
#include "core/update/chunk_index.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string ChunkIndex(std::string_view input) {
  auto index = ParseChunkIndex(input);
  if (!index)
    return {};
  // What the reader accepts describes the whole file and nothing more.
  std::int64_t covered = 0;
  for (const ChunkRef& c : index->chunks) {
    if (c.offset != covered || c.length < 1 || c.length > index->params.max)
      return "an accepted index has a chunk out of place or out of bounds";
    covered += c.length;
  }
  if (covered != index->size)
    return "an accepted index does not cover its file";
  const std::string written = ChunkIndexText(*index);
  // An exact text comparison, so the reader may accept only the one form the writer produces.
  if (written != input)
    return "an accepted index is not written back as it was read";
  auto again = ParseChunkIndex(written);
  if (!again)
    return "a written index does not read: " + again.error().message();
  if (*again != *index)
    return "an index changed when written and read again";
  return {};
}

}  // namespace kestrune::fuzz
