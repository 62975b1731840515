// The folders named by an FTP server's listing of a folder: what the server
// sends is read as text only, here.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/patch/remote_fs.h"

namespace kestrune {

// MLSD lines ("facts name"): the entries whose type fact is dir.
Result<std::vector<RemoteItem>> parseMLSD(std::string_view body);

// Unix "ls -l" lines of LIST: the entries whose type letter is d; the name
// follows the eighth field.
Result<std::vector<RemoteItem>> parseLIST(std::string_view body);

}  // namespace kestrune
