/*
 * Swaps the buffer of std::cout for its own and switches tracing on or off, undoing both on
 * destruction.
 */
#pragma once
// Captures std::cout (where tracing writes) for the life of the object.
#include <iostream>
#include <sstream>
#include <string>

#include "core/trace.h"

class CaptureTrace {
public:
    explicit CaptureTrace(bool tracing = true) : old(std::cout.rdbuf(buf.rdbuf())), wasOn(TraceScope::isEnabled())
    {
        TraceScope::setEnabled(tracing);
    }
    ~CaptureTrace()
    {
        TraceScope::setEnabled(wasOn);
        std::cout.rdbuf(old);
    }
    std::string text() const { return buf.str(); }
    void reset() { buf.str(""); }

private:
    // Declared first, so it exists before the constructor hands out its buffer.
    std::ostringstream buf;
    std::streambuf* old;
    bool wasOn;
};
