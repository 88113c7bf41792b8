/*
 * Writes a line to the trace under its scope, then gives the same text to the watcher if one is
 * set.
 */
#include "client/net/net_log.h"

#include <mutex>

#include "core/trace.h"

namespace NetLog {

namespace {
std::mutex watcherMutex;
std::function<void(const std::string&)> watcherFunction;
}  // namespace

void line(const char* scope, const std::string& text)
{
    {
        TraceScope trace(scope);
        trace << text << std::endl;
    }
    // Held during the watcher's call, so a watcher must not call line or setWatcher itself.
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (watcherFunction)
        watcherFunction(text);
}

void setWatcher(std::function<void(const std::string&)> watcher)
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    watcherFunction = std::move(watcher);
}

}  // namespace NetLog
