// What a listing of a remote folder tells about its entries, apart from the
// sessions that fetch it, so that the listing's readers build anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// One entry of a remote folder listing.
struct RemoteEntry {
  std::string name;
  bool directory = false;
  std::int64_t size = -1;     // -1 when the server did not say
  std::int64_t modified = 0;  // Unix seconds; 0 when the server did not say
};

// One entry of the folder browser; only folders are listed.
struct RemoteItem {
  std::string Name;
  bool Directory = true;
};

}  // namespace kestrune
