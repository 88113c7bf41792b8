# Client networking: the rules, the receive thread's handling and the packet handler
# with crafted packets and a recording GUI and world.
cv_add_test(NAME client_net_unit_tests LABELS plain
  SOURCES net_rules_test.cpp net_messages_test.cpp net_handler_test.cpp
  LIBS cv_client)

# End to end on loopback (ports 43100-43199) against the real server program, scripted
# players and servers, and the master server stand-in on the master port.
cv_add_test(NAME client_net_e2e_tests LABELS net TIMEOUT 300 RESOURCE_LOCK master63500
  SOURCES net_e2e_test.cpp
  LIBS cv_client cv_master)
target_compile_definitions(client_net_e2e_tests PRIVATE CV_MASTER_PORT=${CV_MASTER_PORT})
add_dependencies(client_net_e2e_tests server)
