// Secrets typed by the user (publish passwords, the password of a signing
// key file): read from standard input only, never from the command line,
// which other users and process lists can see.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune::cli {

// One line from standard input without its line end. On a console the
// typed text is not echoed and `prompt` is shown on stderr first.
Result<std::string> ReadSecretLine(std::string_view prompt);

}  // namespace kestrune::cli
