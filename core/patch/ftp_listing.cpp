#include "core/patch/ftp_listing.h"

#include <cctype>
#include <string>

namespace kestrune {

namespace {

// Calls `fn` with every line of a listing, a CR before the LF dropped.
template <class Fn>
void forEachLine(std::string_view body, Fn fn) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos)
      end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    fn(line);
  }
}

}  // namespace

Result<std::vector<RemoteItem>> parseMLSD(std::string_view body) {
  std::vector<RemoteItem> out;
  forEachLine(body, [&](std::string_view line) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return;
    std::string facts(line.substr(0, space));
    for (char& c : facts)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name(line.substr(space + 1));
    // A line with facts and no name names no folder the console could open.
    if (facts.find("type=dir;") != std::string::npos && !name.empty() && name != "." &&
        name != "..") {
      out.push_back({name, true});
    }
  });
  return out;
}

// Unix "ls -l" lines: the type is the first letter, the name follows the
// eighth field.
Result<std::vector<RemoteItem>> parseLIST(std::string_view body) {
  std::vector<RemoteItem> out;
  forEachLine(body, [&](std::string_view line) {
    if (line.empty() || line[0] != 'd')
      return;
    std::size_t pos = 0;
    for (int field = 0; field < 8 && pos != std::string_view::npos; ++field) {
      pos = line.find_first_not_of(' ', pos);
      if (pos != std::string_view::npos)
        pos = line.find(' ', pos);
    }
    if (pos == std::string_view::npos)
      return;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos)
      return;
    std::string name(line.substr(pos));
    if (name != "." && name != "..")
      out.push_back({name, true});
  });
  return out;
}

}  // namespace kestrune
