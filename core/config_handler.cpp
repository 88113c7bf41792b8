/*
 * Puts the registry's calls under one lock and loads a file from disk when its name is not yet
 * known.
 */
#include "core/config_handler.h"

std::recursive_mutex& ConfigHandler::lock()
{
    // Recursive, so a thread already holding lock() can still call aquire or install.
    static std::recursive_mutex m;
    return m;
}

bool ConfigHandler::install(const std::string& name, ConfigFile* file)
{
    std::lock_guard<std::recursive_mutex> g(lock());
    return ResourceHandler::install(name, file);
}

ConfigFile* ConfigHandler::aquire(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(lock());
    int i = find(name);
    if (i >= 0)
        return aquireAt(i, name);

    TraceScope trace("ConfigHandler::aquire() - no such name, attempting to install.");
    trace << name << std::endl;
    if (!isSafeRelativeName(name)) {
        trace << "refused name: " << name << std::endl;
        return nullptr;
    }
    auto* f = new ConfigFile;
    if (!f->load("data/" + name + ".cfg")) {
        delete f;
        return nullptr;
    }
    ResourceHandler::install(name, f);
    // install has already counted one, so a freshly loaded file stands at 2. One release leaves 1,
    // and purge frees only at 0.
    ++tables().refs[static_cast<size_t>(find(name))];
    return f;
}

void ConfigHandler::clearForTests()
{
    std::lock_guard<std::recursive_mutex> g(lock());
    clear();
}
