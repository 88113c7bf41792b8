# Scene files, mesh registries, the actor builder and the terrain.
cv_add_test(NAME physics_scene_files_reader_tests
  SOURCES scene_files_reader_test.cpp
  LIBS cv_physics)
cv_add_test(NAME physics_scene_files_registry_tests
  SOURCES scene_files_registry_test.cpp
  LIBS cv_physics)
cv_add_test(NAME physics_scene_files_builder_tests
  SOURCES scene_files_builder_test.cpp
  LIBS cv_physics)
# Builds and draws under the X server in DISPLAY; CV_MAP_SCREENSHOT=<file.png> keeps the
# canyon seen from above.
cv_add_test(NAME physics_scene_files_gl_tests LABELS gl
  SOURCES scene_files_gl_test.cpp
  LIBS cv_physics cv_test_support)
