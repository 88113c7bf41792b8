#pragma once
// Configuration files by name; an unknown name is loaded from "data/" + name + ".cfg".
// Both the main and the receive thread use it, so every operation takes one lock.

#include <mutex>

#include "core/config_file.h"
#include "core/registry.h"

class ConfigHandler : public ResourceHandler<ConfigHandler, ConfigFile> {
public:
    static constexpr const char* NAME = "ConfigHandler";
    static void freeObject(ConfigFile* f, Generator<ConfigFile>*) { delete f; }

    static bool install(const std::string& name, ConfigFile* file);
    // Refuses names that would leave "data/" (see isSafeRelativeName).
    static ConfigFile* aquire(const std::string& name);
    // Held by callers that read a file the other thread may refresh.
    static std::recursive_mutex& lock();
    // Test hook: empties the registry and frees the files.
    static void clearForTests();
};
