#pragma once
// The client's settings, owned by the start-up and alive for the whole run. The game,
// the game world, the physics world and the scene manager read them; they live here,
// below those subsystems, so that each of them can link the pointer.

class ConfigFile;

// Null before the start-up has read "data/config/settings.cfg" and after it has ended.
extern ConfigFile* settings;
