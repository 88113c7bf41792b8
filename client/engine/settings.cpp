#include "client/engine/settings.h"

ConfigFile* settings = nullptr;
int maxAnisotropy = 1;
