// The clock a player checks a signature's expiry against.
#include <windows.h>

#include "core/platform/release_signature.h"

namespace kestrune {

Timestamp TimestampNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return Timestamp::FromFileTime(static_cast<std::uint64_t>(ft.dwHighDateTime) << 32 |
                                 ft.dwLowDateTime);
}

}  // namespace kestrune
