/*
 * Round trip of the file list: a list that reads is sorted by path, written, and read again, and
 * it must come back equal and be written to the same text a second time.
 */
#include <algorithm>

#include "core/update/manifest.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string Manifest(std::string_view input) {
  auto entries = ReadManifest(input);
  if (!entries)
    return {};
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  std::string written = FormatManifest(*entries);
  auto again = ReadManifest(written);
  if (!again)
    return "the written list does not read: " + again.error().message();
  if (*again != *entries)
    return "the list changed when written and read again";
  // Compares the two writings as text, so the written form must not change between passes.
  if (FormatManifest(*again) != written)
    return "the list is written differently the second time";
  return {};
}

}  // namespace kestrune::fuzz
