# The car with its weapons, tyre smoke and tracks, HUD counters and the links it sends
# through, on the real physics world (GL: the builder and the particle renderers).
cv_add_test(NAME objects_car_effects_tests LABELS gl
  SOURCES car_effects_test.cpp
  LIBS cv_objects cv_test_support)
