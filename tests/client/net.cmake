# Client networking: the rules, the receive thread's handling and the packet handler
# with crafted packets and a recording GUI and world.
cv_add_test(NAME client_net_unit_tests LABELS plain
  SOURCES net_rules_test.cpp net_messages_test.cpp net_handler_test.cpp
  LIBS cv_client)
