/*
 * Defines the line splitter declared with the fuzz targets.
 */
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::vector<std::string_view> Lines(std::string_view input) {
  std::vector<std::string_view> out;
  while (!input.empty()) {
    std::size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    out.push_back(line);
    // A final LF adds no empty last line, because the loop ends once the rest is empty: "a\n"
    // gives one line, "\n\n" gives two empty ones.
    if (lf == std::string_view::npos)
      break;
    input.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace kestrune::fuzz
