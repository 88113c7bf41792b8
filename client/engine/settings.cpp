/*
 * Holds the shared settings pointer, which stays null until the start-up sets it.
 */
#include "client/engine/settings.h"

ConfigFile* settings = nullptr;
