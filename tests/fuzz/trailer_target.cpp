#include "core/launcher/trailer.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string Trailer(std::string_view input) {
  BytesReaderAt file(input);
  auto end = launcherTrailerEnd(file);
  if (!end)
    return {};
  if (*end < 0 || *end > file.Size())
    return "the trailer's end lies outside the file";
  auto trailer = readLauncherTrailer(file, *end);
  if (!trailer)
    return {};
  if (trailer->contentEnd < 0 || trailer->contentEnd > *end)
    return "the trailer's start lies outside the file";
  if (trailer->urls.empty())
    return {};
  // A builder replaces the trailer it found: reading the result must give
  // back what was written, and the content before it unchanged.
  std::string rebuilt(input.substr(0, static_cast<std::size_t>(trailer->contentEnd)));
  rebuilt += launcherTrailerBytes(trailer->urls, trailer->httpFallback, trailer->keys);
  BytesReaderAt again(rebuilt);
  auto reread = readLauncherTrailer(again, again.Size());
  if (!reread)
    return "a rewritten trailer does not read: " + reread.error().message();
  if (reread->urls != trailer->urls || reread->httpFallback != trailer->httpFallback ||
      reread->keys != trailer->keys || reread->contentEnd != trailer->contentEnd) {
    return "a rewritten trailer reads differently";
  }
  return {};
}

}  // namespace kestrune::fuzz
