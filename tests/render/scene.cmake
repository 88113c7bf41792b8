# Tests of the scene graph: nodes, controllers, renderers and the scene manager.
cv_add_test(NAME render_scene_node_tests
  SOURCES scene_node_test.cpp
  LIBS cv_render)
cv_add_test(NAME render_scene_manager_tests
  SOURCES scene_manager_test.cpp
  LIBS cv_render)
cv_add_test(NAME render_scene_renderer_tests LABELS gl
  SOURCES scene_renderer_test.cpp
  LIBS cv_render_testgl)
cv_add_test(NAME render_scene_draw_tests LABELS gl
  SOURCES scene_draw_test.cpp
  LIBS cv_render_testgl)

# On the real physics layer.
cv_add_test(NAME render_scene_physics_tests LABELS gl
  SOURCES scene_physics_test.cpp
  LIBS cv_render_testgl cv_physics cv_test_support)

cv_add_bench(NAME render_scene_bench SOURCES scene_bench.cpp LIBS cv_render)
