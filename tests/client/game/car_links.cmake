# The car's links to the client's networking and GUI.
cv_add_test(NAME client_car_links_tests LABELS plain
  SOURCES car_links_test.cpp
  LIBS cv_client)
