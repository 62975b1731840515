# The settings mirrors and background pictures of the launcher tests are
# served by the fault-injecting HTTP server (refusals, stalls, 503s).
kestrune_server_fixture(patch-http)
list(APPEND KESTRUNE_TEST_FIXTURES server-patch-http)
# The self-update tests fetch sets.cfg over HTTPS from the net servers' TLS
# listener (test authority trusted only in the test prefix).
kestrune_server_fixture(net)
list(APPEND KESTRUNE_TEST_FIXTURES server-net)
