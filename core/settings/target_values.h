// The values of a publish target (ftp.N.*) that a connection would refuse,
// checked where an administrator types them, so that a script learns of a
// bad value when it saves it and not at the first publish.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// `value` for the target field `field` (the key after "ftp.N."), as it is to
// be stored, or the reason it is refused. A host key fingerprint may be
// pasted as ssh-keygen -lf prints it ("256 SHA256:... comment (ED25519)"):
// its SHA256: part is kept. Fields without a rule pass unchanged.
Result<std::string> CheckTargetValue(std::string_view field, std::string_view value);

}  // namespace kestrune
