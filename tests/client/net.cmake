# Client networking: the rules, the receive thread's handling and the packet handler
# with crafted packets and a recording GUI and world.
cv_add_test(NAME client_net_unit_tests LABELS plain
  SOURCES net_rules_test.cpp net_messages_test.cpp net_handler_test.cpp
  LIBS cv_client)

# End to end on loopback (ports 13100-13199) against the real server program, scripted
# players and servers, and the master server stand-in on the master port.
cv_add_test(NAME client_net_e2e_tests LABELS net TIMEOUT 300 RESOURCE_LOCK master63500
  SOURCES net_e2e_test.cpp
  LIBS cv_client cv_master)
target_compile_definitions(client_net_e2e_tests PRIVATE CV_MASTER_PORT=${CV_MASTER_PORT})
add_dependencies(client_net_e2e_tests server)

# One scripted player of a duel: the whole client with a script in place of the player.
add_executable(duel_player duel/duel_player.cpp)
target_link_libraries(duel_player PRIVATE cv_client)

# Two scripted players on a real server: a duel ends as the time-to-kill table says.
cv_add_test(NAME client_duel_e2e_tests LABELS net TIMEOUT 400
  SOURCES duel_e2e_test.cpp
  LIBS cv_core)
add_dependencies(client_duel_e2e_tests server duel_player)

# The time-to-kill table in one world and over the network (`make duels`).
add_executable(duel_table duel/duel_table.cpp)
target_link_libraries(duel_table PRIVATE cv_physics cv_test_support)
target_include_directories(duel_table PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(duel_table server duel_player)
