# Tests of the scene's effects: shadow map, sky box and tyre tracks.
cv_add_test(NAME render_shadow_geometry_tests
  SOURCES shadow_geometry_test.cpp
  LIBS cv_render)
cv_add_test(NAME render_shadow_map_tests LABELS gl
  SOURCES shadow_map_test.cpp
  LIBS cv_render_testgl)
cv_add_test(NAME render_skybox_tests LABELS gl
  SOURCES skybox_test.cpp
  LIBS cv_render_testgl)
cv_add_test(NAME render_tyre_track_tests LABELS gl
  SOURCES tyre_track_test.cpp
  LIBS cv_render_testgl cv_physics)

cv_add_bench(NAME render_effects_bench SOURCES effects_bench.cpp LIBS cv_render cv_physics)
