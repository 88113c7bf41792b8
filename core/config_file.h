/*
 * Keeps floats, strings and vectors in separate maps, so one key may exist in all three at once.
 * Reading through the getters leaves the maps unchanged, while the reference accessors create a
 * missing entry.
 */
#pragma once
// The key-value ".cfg" format: floats, texts and vectors by key.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <map>
#include <string>

#include "core/math.h"

class ConfigFile {
public:
    // Marks "no default given": getFloat traces a missing key when it sees this value, and still
    // returns it.
    static constexpr float NO_DEFAULT = -185032.0f;

    // A missing key is created as 0, after which hasFloat reports it. The reference survives later
    // insertions, as map nodes do not move, but not clear().
    float& floatAt(const std::string& key) { return floats[key]; }
    std::string& stringAt(const std::string& key) { return strings[key]; }
    Vec3& vecAt(const std::string& key) { return vectors[key]; }
    void setFloat(const std::string& key, float value) { floatAt(key) = value; }
    void setString(const std::string& key, const std::string& value) { stringAt(key) = value; }

    bool load(const char* path);
    bool load(const std::string& path) { return load(path.c_str()); }
    // Parses exactly `length` bytes. A negative length, or one beyond `available`
    // (the size of the buffer the bytes came in), parses nothing.
    void loadFromMemory(int32_t length, const char* data,
                        std::size_t available = std::numeric_limits<std::size_t>::max());
    void parse(std::istream& in);

    float getFloat(const std::string& key, float def = NO_DEFAULT) const;
    std::string getString(const std::string& key, const std::string& def = std::string()) const;
    // A missing key yields the zero vector; use hasVec to tell it from a stored zero.
    Vec3 getVec(const std::string& key) const;
    bool hasFloat(const std::string& key) const { return floats.count(key) != 0; }
    bool hasString(const std::string& key) const { return strings.count(key) != 0; }
    bool hasVec(const std::string& key) const { return vectors.count(key) != 0; }
    void clear();

    const std::map<std::string, float>& floatMap() const { return floats; }
    const std::map<std::string, std::string>& stringMap() const { return strings; }
    const std::map<std::string, Vec3>& vecMap() const { return vectors; }

private:
    std::map<std::string, float> floats;
    std::map<std::string, std::string> strings;
    std::map<std::string, Vec3> vectors;
};
