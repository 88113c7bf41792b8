#pragma once
// The server's output: whole lines, flushed at once, from either thread.
// In listen mode standard output is "server.log" (see startup.cpp).

#include <functional>
#include <string>
#include <string_view>

namespace server {

// Writes the text and a line end; control characters in it become '?'.
void logLine(std::string_view text);
// The console prompt: ">" without a line end.
void logPrompt();
// Tests: every line goes to the sink instead of standard output (null: standard output).
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace server
