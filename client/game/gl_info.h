#pragma once
// The GL configuration written to the log at start-up.

#include <string>

class TraceScope;

// The extension string with every blank turned into a line end: one name per line,
// ending with a line end. Null or empty gives an empty text.
std::string extensionLines(const char* extensions);

// Vendor, renderer and version; the extension list (one per line, no prefix); the
// framebuffer that was obtained; then an empty line.
void logGLInformation(TraceScope& trace);
