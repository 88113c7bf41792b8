#pragma once
// Raw byte arrays by name (the noise volume, cached car meshes).

#include "core/registry.h"

class ByteHandler : public ResourceHandler<ByteHandler, unsigned char> {
public:
    static constexpr const char* NAME = "ByteHandler";
    static void freeObject(unsigned char* bytes, Generator<unsigned char>*) { delete[] bytes; }

    // quiet: an unknown name returns null without a trace
    static unsigned char* aquire(const std::string& name, bool quiet = false);
    // One more user of an array already held.
    static unsigned char* acquire(unsigned char* object);
};
