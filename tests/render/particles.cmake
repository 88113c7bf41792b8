# Tests of the particles: curves, particle systems and culling through their spheres
# (no GL), emitters with the scene manager, the batch renderers read back from GL,
# and a drawn scene of particles.
cv_add_test(NAME render_particle_system_tests
  SOURCES particle_system_test.cpp
  LIBS cv_render cv_physics)
cv_add_test(NAME render_particle_emitter_tests LABELS gl
  SOURCES particle_emitter_test.cpp
  LIBS cv_render_testgl cv_physics)
cv_add_test(NAME render_particle_renderer_tests LABELS gl
  SOURCES particle_renderer_test.cpp
  LIBS cv_render_testgl cv_physics)
cv_add_test(NAME render_particle_draw_tests LABELS gl
  SOURCES particle_draw_test.cpp
  LIBS cv_render_testgl cv_physics cv_test_support)
