/*
 * Turns text into entries of three maps and looks them up again. Both loaders end in parse, which
 * reads a key, drops one separator character and lets the first character of the value choose the
 * map. Entries are added to what is already held and a repeated key overwrites, so call clear
 * first for a fresh set. The getters insert nothing and fall back to a default.
 */
#include "core/config_file.h"

#include <fstream>
#include <sstream>

#include "core/strings.h"
#include "core/trace.h"

namespace {
constexpr int END = std::char_traits<char>::eof();

// Leaves the returned character unread, so the caller can still test or consume it.
int skipBlanks(std::istream& in)
{
    int c;
    while ((c = in.peek()) != END && isBlank(c))
        in.get();
    return c;
}

// Reads a number followed by one consumed non-blank character (vector components).
bool readComponent(std::istream& in, float& out)
{
    if (!readFloat(in, out))
        return false;
    // With "(1,2,3)" the three calls eat both commas and the bracket. A blank alone is no
    // separator: the next digit would be consumed in its place.
    if (skipBlanks(in) == END)
        return false;
    in.get();
    return true;
}
}  // namespace

bool ConfigFile::load(const char* path)
{
    std::ifstream f(path, std::ios::in | std::ios::binary);
    if (!f) {
        TraceScope trace("Unable to open config file!");
        trace << path << std::endl;
        return false;
    }
    parse(f);
    return true;
}

void ConfigFile::loadFromMemory(int32_t length, const char* data, std::size_t available)
{
    // The sign is tested before the cast, which would turn -1 into a huge size. Null data passes
    // only with length zero.
    if (length < 0 || static_cast<std::size_t>(length) > available || (length > 0 && !data)) {
        TraceScope trace("ConfigFile::loadFromMemory");
        trace << "bad length: " << length << std::endl;
        return;
    }
    std::istringstream in(std::string(data ? data : "", static_cast<std::size_t>(length)));
    parse(in);
}

void ConfigFile::parse(std::istream& in)
{
    // The classic locale keeps number reading through the stream independent of the global locale;
    // the old one is put back at the end.
    std::locale old = in.imbue(std::locale::classic());
    while (true) {
        int c = skipBlanks(in);
        if (c == END)
            break;
        if (!isLetter(c)) {
            // not a key: the rest of the line is a comment
            while ((c = in.get()) != END && c != '\n') {
            }
            continue;
        }
        std::string key;
        while ((c = in.peek()) != END && (isLetter(c) || isDigit(c))) {
            key.push_back(static_cast<char>(c));
            in.get();
        }
        if (c == END)
            break;
        // the separator: one character, after any blanks
        if (isBlank(c) && skipBlanks(in) == END)
            break;
        // Dropped without being checked: in "speed = 5" this is the '='.
        in.get();

        c = skipBlanks(in);
        if (c == END)
            break;
        if (c == '"') {
            in.get();
            std::string value;
            // A missing closing quote takes the rest of the input, which is still stored.
            while ((c = in.get()) != END && c != '"')
                value.push_back(static_cast<char>(c));
            strings[key] = value;
        } else if (c == '(') {
            in.get();
            Vec3 v;
            // A vector that breaks off stores nothing and ends the parse; entries read earlier
            // stay.
            if (!readComponent(in, v.x) || !readComponent(in, v.y) || !readComponent(in, v.z))
                break;
            vectors[key] = v;
        } else if (isLetter(c)) {
            std::string word;
            while ((c = in.peek()) != END && !isBlank(c)) {
                // Eight characters suffice to tell "true" from longer words; the rest is consumed
                // but not kept.
                if (word.size() < 8)
                    word.push_back(static_cast<char>(c));
                in.get();
            }
            floats[key] = word == "true" ? 1.0f : 0.0f;
        } else {
            float v;
            if (!readFloat(in, v))
                break;
            floats[key] = v;
        }
    }
    // Reaching the end is normal here, so eofbit and failbit are dropped and badbit alone
    // survives.
    in.clear(in.rdstate() & std::ios::badbit);
    in.imbue(old);
}

float ConfigFile::getFloat(const std::string& key, float def) const
{
    auto it = floats.find(key);
    if (it != floats.end())
        return it->second;
    if (def == NO_DEFAULT) {
        TraceScope trace("ConfigFile::getFloat");
        trace << "could not find: " << key << std::endl;
    }
    return def;
}

std::string ConfigFile::getString(const std::string& key, const std::string& def) const
{
    auto it = strings.find(key);
    if (it != strings.end())
        return it->second;
    // An empty default passed explicitly is traced as well.
    if (def.empty()) {
        TraceScope trace("ConfigFile::getString");
        trace << "could not find: " << key << std::endl;
    }
    return def;
}

Vec3 ConfigFile::getVec(const std::string& key) const
{
    auto it = vectors.find(key);
    if (it != vectors.end())
        return it->second;
    TraceScope trace("ConfigFile::getVec");
    trace << "could not find: " << key << std::endl;
    return Vec3();
}

void ConfigFile::clear()
{
    floats.clear();
    strings.clear();
    vectors.clear();
}
