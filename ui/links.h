// Which link buttons exist and which addresses the window may hand to the
// shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ui {

// The link key of a link button id (kLinkRegistration .. kLinkDiscordSupport), if it is one.
std::optional<std::string_view> LinkKey(int id);

// Whether `url` may be opened with the shell: only an absolute http or https
// address. Anything else (file:, UNC or drive paths, other schemes,
// programs) would make the shell open a local file or run a program.
bool OpenableLink(std::string_view url);

// The log line for an address that was not opened.
inline constexpr const char* kLinkRefusedText = "Ссылка не открыта: это не адрес http(s)";

}  // namespace kestrune::ui
