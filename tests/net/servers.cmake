# The HTTP client tests talk to real loopback servers: plain HTTP, HTTPS
# with a test authority, a stalled TLS listener, and bad certificates.
kestrune_server_fixture(net)
list(APPEND KESTRUNE_TEST_FIXTURES server-net)
