kestrune_server_fixture(patch-http)
kestrune_server_fixture(nginx)
list(APPEND KESTRUNE_TEST_FIXTURES server-patch-http server-nginx)
