// The weapon-file checks on an untrusted weapon file (servers send them): every value the
// weapon runs on is finite and inside its bounds, counts are whole numbers in range, and
// the checked values pass the checks again unchanged.

#include <cmath>
#include <string_view>

#include "core/config_file.h"
#include "objects/weapon.h"
#include "tests/fuzz/fuzz.h"

namespace {

using W = WeaponSettings;

// Both bounds are allowed values. NaN and the infinities fail at isfinite, whatever the bounds.
void within(float v, float lo, float hi) { FUZZ_CHECK(std::isfinite(v) && v >= lo && v <= hi); }

// Negative damage, AP and explosionFactor are valid, with bounds symmetric about 0, while the
// three counts start at 1. muzzleFlashSize has only an upper bound.
void check(const WeaponSettings& s)
{
    within(s.fireInterval, W::MIN_FIRE_INTERVAL, W::MAX_TIME);
    FUZZ_CHECK(s.ammo >= 1 && s.ammo <= W::MAX_AMMO);
    within(s.damage, -W::MAX_DAMAGE, W::MAX_DAMAGE);
    within(s.reloadTime, 0, W::MAX_TIME);
    within(s.AP, -W::MAX_DAMAGE, W::MAX_DAMAGE);
    within(s.explosionFactor, -W::MAX_EXPLOSION_FACTOR, W::MAX_EXPLOSION_FACTOR);
    within(s.velocity, W::MIN_VELOCITY, W::MAX_VELOCITY);
    within(s.spread, 0, W::MAX_SPREAD);
    FUZZ_CHECK(s.soundInterval >= 1 && s.soundInterval <= W::MAX_SOUND_INTERVAL);
    FUZZ_CHECK(s.slugsPerShot >= 1 && s.slugsPerShot <= W::MAX_SLUGS);
    within(s.maxSpinSpeed, 0, W::MAX_SPIN_SPEED);
    within(s.warmUpTime, 0, W::MAX_TIME);
    within(s.coolDownTime, 0, W::MAX_TIME);
    FUZZ_CHECK(std::isfinite(s.muzzleFlashSize) && s.muzzleFlashSize <= W::MAX_FLASH_SIZE);
}

// The keys must be the ones readWeaponSettings looks up, or the second reading would not get the
// value back.
ConfigFile written(const WeaponSettings& s)
{
    ConfigFile f;
    f.setFloat("fireInterval", s.fireInterval);
    // Counts travel as floats, which hold every whole number exactly up to 16777216; a count above
    // that could come back changed.
    f.setFloat("ammo", static_cast<float>(s.ammo));
    f.setFloat("damage", s.damage);
    f.setFloat("reloadTime", s.reloadTime);
    f.setFloat("AP", s.AP);
    f.setFloat("explosionFactor", s.explosionFactor);
    f.setFloat("velocity", s.velocity);
    f.setFloat("spread", s.spread);
    f.setFloat("soundInterval", static_cast<float>(s.soundInterval));
    f.setFloat("slugsPerShot", static_cast<float>(s.slugsPerShot));
    f.setFloat("maxSpinSpeed", s.maxSpinSpeed);
    f.setFloat("warmUpTime", s.warmUpTime);
    f.setFloat("coolDownTime", s.coolDownTime);
    f.setFloat("muzzleFlashSize", s.muzzleFlashSize);
    return f;
}

// Exact equality without a tolerance, as a second pass may not shift a value at all. NaN would
// never equal itself, but check has ruled it out by then. A new setting belongs here, in check and
// in written.
bool same(const WeaponSettings& a, const WeaponSettings& b)
{
    return a.fireInterval == b.fireInterval && a.ammo == b.ammo && a.damage == b.damage &&
           a.reloadTime == b.reloadTime && a.AP == b.AP && a.explosionFactor == b.explosionFactor &&
           a.velocity == b.velocity && a.spread == b.spread && a.soundInterval == b.soundInterval &&
           a.slugsPerShot == b.slugsPerShot && a.maxSpinSpeed == b.maxSpinSpeed && a.warmUpTime == b.warmUpTime &&
           a.coolDownTime == b.coolDownTime && a.muzzleFlashSize == b.muzzleFlashSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    ConfigFile file;
    // The size limit above keeps the cast to int32_t from overflowing.
    file.loadFromMemory(static_cast<int32_t>(size), reinterpret_cast<const char*>(data), size);
    WeaponSettings s;
    // The result is ignored here because arbitrary input may well hold bad values; the second
    // reading, fed with checked values, must return 0.
    readWeaponSettings(&file, s);
    check(s);
    const ConfigFile again = written(s);
    WeaponSettings t;
    FUZZ_CHECK(readWeaponSettings(&again, t) == 0);
    FUZZ_CHECK(same(s, t));
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    seeds.addFiles(sourceDir() + "/data/weapons", ".cfg");
    // Values the checks have to deal with: soundInterval = 0 is below the least allowed 1, and
    // ammo = 2.5 is not a whole number.
    seeds.add(std::string_view("fireInterval = 0\nammo = 2.5\nvelocity = -1\nslugsPerShot = 1e9\n"
                               "soundInterval = 0\nmuzzleFlashSize = 100\nspread = 11\n"));
}
