# The particles that are physics bodies: particle systems and culling through their
# spheres (no GL), emitters with the scene manager, and a drawn scene of particles.
cv_add_test(NAME objects_particle_system_tests
  SOURCES particle_system_test.cpp
  LIBS cv_objects)
cv_add_test(NAME objects_particle_emitter_tests LABELS gl
  SOURCES particle_emitter_test.cpp
  LIBS cv_render_testgl cv_objects)
cv_add_test(NAME objects_particle_draw_tests LABELS gl
  SOURCES particle_draw_test.cpp
  LIBS cv_render_testgl cv_objects cv_test_support)
