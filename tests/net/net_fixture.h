// Shared helpers of the HTTP client tests: where the loopback servers are,
// settings that name them, and the test authority trusted in the prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings/settings.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_support.h"

namespace kestrune::test {

// The listeners started by tests/servers/net.sh (see net_server.py).
enum class Listener { kPlain, kTLS, kStall, kUntrusted, kWrongName };

int NetPort(Listener which);
// "http://localhost:PORT" / "https://localhost:PORT" / "http://127.0.0.1:PORT".
std::string HTTPBase(Listener which);
std::string HTTPSBase(Listener which);
std::string IPBase(Listener which);

// Settings that name every listener (HTTP for the plain one on both host
// names, HTTPS for the others), with the given fallback switch and time-out.
Settings NetSettings(bool fallback, std::int64_t timeout_seconds = 10);

// "tls T http H" of a listener, as two numbers.
struct ListenerCounts {
  int tls = -1;
  int http = -1;
};
ListenerCounts Counts(Listener which);

// The byte pattern the servers send: byte i is i % 251.
std::string Pattern(std::size_t start, std::size_t end);

}  // namespace kestrune::test
