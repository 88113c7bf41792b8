#pragma once
// The texture and material definition files (".mat"): records of key-value pairs
// that install image, texture and material generators; nothing drawable is made here.

#include <istream>

struct MatFileCounts {
    int textures = 0;   // texture records installed under a free name
    int materials = 0;  // material records installed under a free name
};

// A file that cannot be opened reads as empty.
MatFileCounts readMatFile(const char* path);
MatFileCounts parseMatFile(std::istream& in);
// Delimiter, three floats, an optional fourth (out[3] keeps its value without), delimiter.
void readVec4(std::istream& in, float out[4]);
