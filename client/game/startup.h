#pragma once
// The client's whole run: log, SDL, settings, window, engine, GL, shared resources,
// loading screen, the game, and the ordered shut-down. Returns the exit code: 0, or 1
// when SDL, the video mode or the GL extension loader cannot be started.
int runClient();

// The shared resources of the game: the texture and material definitions, the sound
// definitions, the particle geometry and the standard and particle renderers (after the
// procedural images); and, after the game, every registry's purge and clear.
void registerGameResources();
void freeResources();
