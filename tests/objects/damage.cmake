# Debug overlay, deformable body mesh, car damage.
cv_add_test(NAME objects_damage_tests
  SOURCES damage_overlay_test.cpp damage_dent_test.cpp damage_rules_test.cpp
  LIBS cv_objects)
cv_add_test(NAME objects_damage_gl_tests LABELS gl
  SOURCES damage_overlay_gl_test.cpp
  LIBS cv_objects cv_render_testgl)
cv_add_test(NAME objects_damage_car_gl_tests LABELS gl
  SOURCES damage_car_gl_test.cpp
  LIBS cv_objects cv_test_support)
