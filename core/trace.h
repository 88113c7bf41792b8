#pragma once
// Scope tracing: a TraceScope at the top of a function writes "entering function",
// its messages and "leaving function", indented by the call depth, to std::cout.

#include <atomic>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

class TraceScope {
public:
    // Off at start; the client switches it on before its first scope.
    static void setEnabled(bool on);
    static bool isEnabled() { return enabledFlag.load(std::memory_order_relaxed); }
    // Indentation (in blanks) the next scope will take.
    static int depth() { return depthCount.load(std::memory_order_relaxed); }

    explicit TraceScope(const char* name);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    TraceScope& operator<<(const char* text);
    TraceScope& operator<<(const std::string& text) { return write(std::string_view(text)); }
    TraceScope& operator<<(std::string_view text) { return write(text); }
    TraceScope& operator<<(char c) { return write(std::string_view(&c, 1)); }
    TraceScope& operator<<(const void* p);
    // std::endl ends the message line; other manipulators are ignored.
    TraceScope& operator<<(std::ostream& (*manip)(std::ostream&));

    // Anything else with a stream output (numbers, Vec3, ...).
    template <class T>
    TraceScope& operator<<(const T& value)
    {
        if (!isEnabled())
            return *this;
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << value;
        return write(s.str());
    }

    // Ends the current message line and flushes.
    TraceScope& endl();

private:
    TraceScope& write(std::string_view text);
    void writePrefixLine(const char* what);

    const char* scopeName;
    int indent;
    bool needPrefix;

    static std::atomic<bool> enabledFlag;
    static std::atomic<int> depthCount;
};
