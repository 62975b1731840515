#include "core/settings/config_reader.h"
#include "core/settings/config_writer.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

namespace {

constexpr std::string_view kPath = "C:\\Games\\Kestrune\\admin.cfg";

// A record the reader accepted is written, read again and written again:
// the two texts must agree, and merging the text into the document it came
// from (as saving does) must read back to the same record.
std::string roundTrip(std::string_view input, const Settings& first, bool isPublic) {
  auto text = MarshalConfig(first, isPublic);
  if (!text)
    return "an accepted record cannot be written: " + text.error().message();
  auto second = parseConfig(kPath, *text, isPublic);
  if (!second)
    return "the written record does not read: " + second.error().message();
  auto again = MarshalConfig(*second, isPublic);
  if (!again || *again != *text)
    return "the record changed when written and read again";
  std::string merged = mergeConfig(input, *text, !isPublic);
  auto third = parseConfig(kPath, merged, isPublic);
  if (!third)
    return "the merged document does not read: " + third.error().message();
  auto fromMerged = MarshalConfig(*third, isPublic);
  if (!fromMerged || *fromMerged != *text)
    return "the merged document reads as another record";
  return {};
}

}  // namespace

std::string Config(std::string_view input) {
  for (bool isPublic : {true, false}) {
    auto s = parseConfig(kPath, input, isPublic);
    if (!s)
      continue;
    if (auto failure = roundTrip(input, *s, isPublic); !failure.empty())
      return (isPublic ? "public: " : "admin: ") + failure;
  }
  return {};
}

}  // namespace kestrune::fuzz
