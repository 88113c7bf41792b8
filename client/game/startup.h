#pragma once
// The client's whole run: log, SDL, settings, window, engine, GL, shared resources,
// loading screen, the game, and the ordered shut-down. Returns the exit code: 0, or 1
// when SDL, the video mode or the GL extension loader cannot be started.
int runClient();
