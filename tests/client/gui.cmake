# The GUI's tests. Most run CEGUI's null renderer, so they need no display; the GL ones
# draw with the game's renderer and run the client program on the display.
pkg_check_modules(CEGUI_NULL REQUIRED IMPORTED_TARGET CEGUI-0-NULL)
cv_add_test(NAME client_gui_tests LABELS plain
  SOURCES gui_window_test.cpp gui_panels_test.cpp gui_input_test.cpp gui_lua_test.cpp gui_layout_test.cpp
  LIBS cv_client PkgConfig::CEGUI_NULL)
cv_add_test(NAME client_gui_gl_tests LABELS gl
  SOURCES gui_gl_test.cpp
  LIBS cv_client cv_test_support)
