// The test authority of the loopback HTTPS servers (tests/servers/net.sh),
// trusted in the test Wine prefix while a test executable runs. A suite that
// talks to those servers registers it once:
//   ::testing::AddGlobalTestEnvironment(new test::TrustTestAuthority);
#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::test {

// Trusts the servers' test authority in this Wine prefix for the run and
// takes it out again afterwards; nothing else trusts it, so the client sees
// it only through the Windows root store. It goes into the user's root
// store: Wine rebuilds the machine-wide one from the host's authorities in
// every new process, which would drop it again at once. Programs the tests
// start in the same prefix trust it too while it is in place.
class TrustTestAuthority : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::vector<unsigned char> der_;
};

}  // namespace kestrune::test
