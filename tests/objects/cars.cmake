# Cars: the driving laws, the wheel, the turret, construction and unloading, and drive
# tests of the shipped cars on the map "canyon" (GL: the builder makes geometry).
cv_add_test(NAME objects_car_law_tests
  SOURCES car_laws_test.cpp
  LIBS cv_objects)
# CV_CAR_SCREENSHOT=<file.png> keeps the car seen from behind on the canyon.
cv_add_test(NAME objects_car_gl_tests LABELS gl
  SOURCES car_build_test.cpp car_turret_test.cpp car_drive_test.cpp car_view_test.cpp
  LIBS cv_objects cv_test_support)
# The shipped weapons against the shipped cars: rounds to destroy (the time-to-kill table).
cv_add_test(NAME objects_balance_gl_tests LABELS gl
  SOURCES weapon_balance_test.cpp
  LIBS cv_objects cv_test_support)
