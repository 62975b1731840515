// The certificate authorities Windows trusts, for the TLS stack.
//
// curl's Schannel back end verifies a server certificate against a list of
// roots it is given. Left without one, it relies on Schannel's own checks,
// which Wine does not perform at all. So the client always hands curl the
// roots of the system's "ROOT" stores, the user's view and the machine's,
// minus anything in the "Disallowed" stores, and curl verifies the chain and
// the host name against exactly those roots, on Windows and under Wine
// alike.
#pragma once

#include <string>

#include "core/base/error.h"

namespace kestrune {

// The trusted roots as concatenated PEM blocks. Fails when the store cannot
// be opened or holds no certificate (the caller must then refuse HTTPS
// rather than fall back to unverified connections).
Result<std::string> SystemRootsPEM();

}  // namespace kestrune
