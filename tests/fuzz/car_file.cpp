// The car-file checks on an untrusted car file (servers send them). A file the checks
// take holds what building the car relies on: finite numbers and vectors only, a body
// mass that stays positive for a remote car's half, a positive top speed, wheels that
// the wheel's own checks take (positive mass, radius and width, the width within the
// radius, shock lengths and force bounds not negative), and scene-file names that stay
// inside the game's folder.

#include <cmath>
#include <string>
#include <string_view>

#include "core/config_file.h"
#include "core/strings.h"
#include "objects/car.h"
#include "tests/fuzz/fuzz.h"

namespace {

float value(const ConfigFile& f, const char* key) { return f.getFloat(key, ConfigFile::NO_DEFAULT); }

void positive(const ConfigFile& f, const char* key)
{
    FUZZ_CHECK(f.hasFloat(key));
    const float v = value(f, key);
    FUZZ_CHECK(std::isfinite(v) && v > 0);
}

void notNegative(const ConfigFile& f, const char* key)
{
    FUZZ_CHECK(f.hasFloat(key));
    const float v = value(f, key);
    FUZZ_CHECK(std::isfinite(v) && v >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    ConfigFile f;
    f.loadFromMemory(static_cast<int32_t>(size), reinterpret_cast<const char*>(data), size);
    if (!validCarFile(f, "cars/Fuzz"))
        return 0;
    for (const auto& [key, v] : f.floatMap())
        FUZZ_CHECK(std::isfinite(v));
    for (const auto& [key, v] : f.vecMap())
        FUZZ_CHECK(v.isFinite());
    positive(f, "mass");
    FUZZ_CHECK(value(f, "mass") * 0.5f > 0);
    positive(f, "topSpeed");
    positive(f, "wheelMass");
    positive(f, "wheelRadius");
    positive(f, "wheelWidth");
    FUZZ_CHECK(value(f, "wheelWidth") <= value(f, "wheelRadius"));
    for (const char* key : {"shockFrontLength", "shockBackLength", "wheelMaxFrontFrictionForce",
                            "wheelMaxBackFrictionForce", "wheelMaxFrontTractionForce", "wheelMaxBackTractionForce",
                            "wheelMaxFrontNormalForce", "wheelMaxBackNormalForce"})
        notNegative(f, key);
    for (const char* key : {"datafile", "wheeldatafile"}) {
        const std::string path = f.getString(key, "");
        FUZZ_CHECK(isSafeRelativeName(path));
        FUZZ_CHECK(path.find("..") == std::string::npos && path.front() != '/');
    }
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    seeds.addFiles(sourceDir() + "/data/cars", ".cfg");
    seeds.add(std::string_view("mass = 0\ntopSpeed = 1\nwheelMass = 1\nwheelRadius = 1\nwheelWidth = 1\n"
                               "datafile = \"a.sdf\"\nwheeldatafile = \"../b.sdf\"\n"));
}
