#include "core/patch/ftp_listing.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string FTPListing(std::string_view input) {
  for (auto parse : {parseMLSD, parseLIST}) {
    auto items = parse(input);
    if (!items)
      continue;
    for (const auto& item : *items) {
      if (item.Name.empty() || item.Name == "." || item.Name == "..")
        return "a listing named the folder \"" + item.Name + "\"";
      if (item.Name.find('\n') != std::string::npos)
        return "a listed name holds a line end";
      if (!item.Directory)
        return "a listing returned something other than a folder";
    }
  }
  return {};
}

}  // namespace kestrune::fuzz
