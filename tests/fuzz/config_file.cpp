// The ".cfg" parser on untrusted text (settings, and the car, weapon and map files a
// server sends). Every key it keeps is a word of letters and digits, every number and
// vector is finite, no text holds its closing quote; a parse that stops at a malformed
// record keeps what came before it, so every key of a text is still there when more
// text follows it; a length beyond the buffer parses nothing.

#include <cmath>
#include <string>
#include <string_view>

#include "core/config_file.h"
#include "core/strings.h"
#include "tests/fuzz/fuzz.h"

namespace {

ConfigFile parsed(std::string_view text)
{
    ConfigFile c;
    c.loadFromMemory(static_cast<int32_t>(text.size()), text.data(), text.size());
    return c;
}

void checkKey(const std::string& key)
{
    FUZZ_CHECK(!key.empty() && isLetter(static_cast<unsigned char>(key[0])));
    for (char ch : key)
        FUZZ_CHECK(isLetter(static_cast<unsigned char>(ch)) || isDigit(static_cast<unsigned char>(ch)));
}

void check(const ConfigFile& c)
{
    for (const auto& [key, v] : c.floatMap()) {
        checkKey(key);
        FUZZ_CHECK(std::isfinite(v));
    }
    for (const auto& [key, v] : c.vecMap()) {
        checkKey(key);
        FUZZ_CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    for (const auto& [key, v] : c.stringMap()) {
        checkKey(key);
        FUZZ_CHECK(v.find('"') == std::string::npos);
    }
}

template <class Map>
void keptIn(const Map& before, const Map& after)
{
    for (const auto& entry : before)
        FUZZ_CHECK(after.count(entry.first) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ConfigFile whole = parsed(text);
    check(whole);

    // The text cut at a point taken from the input, then a line break and the rest.
    const std::size_t cut = size ? data[size - 1] * size / 256 : 0;
    const ConfigFile head = parsed(text.substr(0, cut));
    check(head);
    const ConfigFile more = parsed(std::string(text.substr(0, cut)) + "\n" + std::string(text.substr(cut)));
    keptIn(head.floatMap(), more.floatMap());
    keptIn(head.stringMap(), more.stringMap());
    keptIn(head.vecMap(), more.vecMap());

    ConfigFile refused;
    refused.loadFromMemory(static_cast<int32_t>(size) + 1, text.data(), size);
    refused.loadFromMemory(-1, text.data(), size);
    FUZZ_CHECK(refused.floatMap().empty() && refused.stringMap().empty() && refused.vecMap().empty());
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    const std::string root = sourceDir();
    seeds.addFiles(root + "/data", ".cfg");
    seeds.add(std::string_view("port=1024\nname = \"My  Server\"\ncol = (1, 2.5, -3)\non = true\n// remark\n"
                               "# comment a=5\nx=1e3 y=-2.5e-1 z=+4\r\n"));
}
