// The entries of an FTP server's listing of a folder: what the server sends
// is read as text only, here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/patch/remote_entry.h"

namespace kestrune {

// MLSD lines ("fact=value;fact=value; name"): the files and folders, with
// the size and modification time where the facts give them.
Result<std::vector<RemoteEntry>> parseMLSD(std::string_view body);

// Unix "ls -l" lines of LIST (or of STAT over TLS): the files and folders;
// the size is the fifth field, the time the sixth to eighth, the name
// follows. A time without a year is placed in the half year before `now`
// (Unix seconds).
Result<std::vector<RemoteEntry>> parseLIST(std::string_view body, std::int64_t now);

// A whole decimal count, or -1 when `text` is not one.
std::int64_t parseCount(std::string_view text);

// MLSD's "YYYYMMDDHHMMSS[.sss]" in UTC as Unix seconds; 0 when it does not
// read as a time in the years 1970 to 9999.
std::int64_t parseMLSDTime(std::string_view text);

// LIST's "Mon DD HH:MM" (within the half year before `now`) or
// "Mon DD YYYY", in UTC as the servers we meet list it; 0 when it does not
// read as a time in the years 1970 to 9999.
std::int64_t parseLISTTime(std::string_view month,
                           std::string_view day,
                           std::string_view rest,
                           std::int64_t now);

}  // namespace kestrune
