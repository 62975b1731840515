// The folder of the program's own files in the user's profile.
#pragma once

#include <string_view>

namespace kestrune {

// Under %LocalAppData% (settings profiles, diagnostics, previews) and
// %AppData% (stored passwords). Not the product's name: the players' and
// administrators' profiles, stored passwords and logs already live there.
inline constexpr std::string_view kDataFolderName = "Torvalemphira";

}  // namespace kestrune
