# Weapons, projectiles and their hits, on the physics layer with a scene manager (no GL;
# sound on OpenAL's null device where a case listens).
cv_add_test(NAME physics_weapon_tests
  SOURCES weapon_rhythm_test.cpp projectile_test.cpp weapon_hits_test.cpp weapon_files_test.cpp
  LIBS cv_physics)
cv_add_test(NAME physics_hit_effects_gl_tests LABELS gl
  SOURCES hit_effects_gl_test.cpp
  LIBS cv_physics cv_test_support)
