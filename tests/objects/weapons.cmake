# Weapons, projectiles and their hits, on the physics layer with a scene manager (no GL;
# sound on OpenAL's null device where a case listens).
cv_add_test(NAME objects_weapon_tests
  SOURCES weapon_rhythm_test.cpp projectile_test.cpp weapon_hits_test.cpp weapon_files_test.cpp
  LIBS cv_objects)
# What a player sees of hits at fight distance: the frame at 1024x768 (GL).
cv_add_test(NAME objects_hit_effects_gl_tests LABELS gl
  SOURCES hit_effects_gl_test.cpp
  LIBS cv_objects cv_test_support)
# A game step and a frame under sustained fire (`make bench`).
cv_add_bench(NAME hit_effects_bench SOURCES hit_effects_bench.cpp LIBS cv_objects cv_test_support)
