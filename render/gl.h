#pragma once
// The one place the GL headers come from: GLEW first, so every entry point above
// OpenGL 1.1 resolves through it.
#include <GL/glew.h>
