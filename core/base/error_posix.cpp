// Errors made from a system error code in the native Linux build (sanitizer
// tests and fuzz targets), where the code is an errno value.
#include "core/base/error.h"

#include <cerrno>
#include <system_error>

namespace kestrune {

Error SystemError(std::string_view context, std::uint32_t code) {
  std::string message(context);
  if (!message.empty())
    message += ": ";
  message += std::generic_category().message(static_cast<int>(code));
  Errc kind = code == ENOENT ? Errc::kNotFound : code == EEXIST ? Errc::kExists : Errc::kGeneric;
  return Error(std::move(message), kind, code);
}

Error LastSystemError(std::string_view context) {
  return SystemError(context, static_cast<std::uint32_t>(errno));
}

}  // namespace kestrune
