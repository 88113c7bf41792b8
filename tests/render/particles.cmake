# The particle batch renderers, read back from GL.
cv_add_test(NAME render_particle_renderer_tests LABELS gl
  SOURCES particle_renderer_test.cpp
  LIBS cv_render_testgl cv_physics)
