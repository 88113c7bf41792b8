/*
 * Hands out byte arrays held by the registry, found by name or by pointer; a failed lookup returns
 * null.
 */
#include "core/byte_handler.h"

unsigned char* ByteHandler::aquire(const std::string& name, bool quiet)
{
    int i = find(name);
    if (i < 0) {
        if (!quiet) {
            TraceScope trace("ByteHandler::aquire() - no such name");
            trace << name << std::endl;
        }
        return nullptr;
    }
    return aquireAt(i, name);
}

unsigned char* ByteHandler::acquire(unsigned char* object)
{
    if (!object) {
        TraceScope trace("ByteHandler::acquire(object) - null object");
        return nullptr;
    }
    int i = findObject(object);
    if (i < 0) {
        TraceScope trace("ByteHandler::aquire(object) - no such object");
        return nullptr;
    }
    // refs is indexed by the object's slot, so the count rises while the caller gets the same
    // pointer back.
    ++tables().refs[static_cast<size_t>(i)];
    return object;
}
