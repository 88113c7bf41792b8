#pragma once
// The server's configuration file: its keys with their defaults, and the values held.

#include "core/config_file.h"

namespace server {

// Every key but autoBalance, with its default.
void writeDefaults(ConfigFile& config);
// Reads the values into the server state, correcting what is out of range with a line.
// False (with a line) when the server cannot run with them.
bool applySettings(const ConfigFile& config);

}  // namespace server
