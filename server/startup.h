#pragma once
// The server program: start-up, the console (or the listen-mode wait) and shut-down.

namespace server {

// Returns the exit code: 0 after a normal shut-down, 1 when the server cannot start.
int runServer(int argc, char** argv);

}  // namespace server
