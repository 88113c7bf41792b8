/*
 * Writes nested, indented log lines to std::cout while tracing is enabled. A scope fixes its
 * indentation when it is constructed, and its messages then go through write, which puts the scope
 * name in front of the first piece of a line. The enabled flag and the depth are shared by all
 * threads, so indentation counts the open scopes of the whole process.
 */
#include "core/trace.h"

#include <iostream>
#include <mutex>

std::atomic<bool> TraceScope::enabledFlag{false};
std::atomic<int> TraceScope::depthCount{0};

namespace {
// Serialises each write of one value; whole lines of two threads may still interleave.
std::mutex& streamLock()
{
    static std::mutex m;
    return m;
}

void writeRaw(std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {})
{
    std::lock_guard<std::mutex> lock(streamLock());
    std::cout << a << b << c << d;
}
}  // namespace

void TraceScope::setEnabled(bool on)
{
    enabledFlag.store(on, std::memory_order_relaxed);
}

// The depth grows by 2 even with tracing off, so that the destructor's subtraction matches
// whatever the flag does in between. fetch_add returns the old value: an outermost scope gets 0
// blanks, one inside it 2.
TraceScope::TraceScope(const char* name)
    : scopeName(name ? name : "(null)"), indent(depthCount.fetch_add(2, std::memory_order_relaxed)), needPrefix(true)
{
    if (!isEnabled())
        return;
    writePrefixLine("entering function\n");
    needPrefix = true;
}

TraceScope::~TraceScope()
{
    if (isEnabled()) {
        needPrefix = true;
        writePrefixLine("leaving function\n");
    }
    depthCount.fetch_sub(2, std::memory_order_relaxed);
}

void TraceScope::writePrefixLine(const char* what)
{
    std::string blanks(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    writeRaw(blanks, scopeName, ": ", what);
}

TraceScope& TraceScope::write(std::string_view text)
{
    if (!isEnabled())
        return *this;
    if (needPrefix) {
        needPrefix = false;
        std::string blanks(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
        writeRaw(blanks, scopeName, ": ", text);
    } else {
        writeRaw(text);
    }
    return *this;
}

TraceScope& TraceScope::operator<<(const char* text)
{
    // A null text would put std::cout into a failed state and lose the rest of the log.
    return write(text ? std::string_view(text) : std::string_view("(null)"));
}

TraceScope& TraceScope::operator<<(const void* p)
{
    if (!isEnabled())
        return *this;
    std::ostringstream s;
    s << p;
    return write(s.str());
}

TraceScope& TraceScope::operator<<(std::ostream& (*manip)(std::ostream&))
{
    using Manip = std::ostream& (*)(std::ostream&);
    if (manip == static_cast<Manip>(std::endl<char, std::char_traits<char>>))
        return endl();
    return *this;
}

TraceScope& TraceScope::endl()
{
    if (isEnabled()) {
        std::lock_guard<std::mutex> lock(streamLock());
        std::cout << '\n';
        std::cout.flush();
    }
    // Set with tracing off too, so the next message starts with the scope name again.
    needPrefix = true;
    return *this;
}
