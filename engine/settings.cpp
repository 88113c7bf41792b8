/*
 * Defines the one shared settings pointer, null until it is assigned.
 */
#include "engine/settings.h"

ConfigFile* settings = nullptr;
