kestrune_server_fixture(links)
list(APPEND KESTRUNE_TEST_FIXTURES server-links)
