/*
 * Writes lines and the prompt to standard output, or lines to a sink, with one mutex keeping
 * output from different threads apart.
 */
#include "server/log.h"

#include <cstdio>
#include <mutex>

#include "server/text.h"

namespace server {

namespace {
std::mutex outputLock;
std::function<void(const std::string&)> logSink;
}  // namespace

void logLine(std::string_view text)
{
    std::string line = printable(text);
    std::lock_guard<std::mutex> guard(outputLock);
    if (logSink) {
        // The sink runs with outputLock held, so it must not call logLine itself.
        logSink(line);
        return;
    }
    // Added after printable, which would replace it.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void logPrompt()
{
    std::lock_guard<std::mutex> guard(outputLock);
    if (logSink)
        return;
    std::fputs(">", stdout);
    std::fflush(stdout);
}

void setLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> guard(outputLock);
    logSink = std::move(sink);
}

}  // namespace server
