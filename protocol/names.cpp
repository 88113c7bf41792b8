/*
 * Splits car and weapon names into family and model by plain, case-sensitive substring tests, puts
 * the family part back, and cuts names out of fixed-width fields; the functions keep no state and
 * return copies.
 */
#include "protocol/names.h"

#include <algorithm>

#include "core/strings.h"

namespace {
constexpr std::string_view CAR_PREFIX = "cars/";
constexpr std::string_view WEAPON_PREFIX = "weapons/";
constexpr std::string_view COP = "Cop";
constexpr std::string_view SCAVENGER = "Scavenger";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text after its first n characters ("" when it is not longer).
std::string after(std::string_view text, std::size_t n) { return text.size() > n ? std::string(text.substr(n)) : ""; }
}  // namespace

int carTypeOf(std::string_view carName)
{
    if (contains(carName, COP))
        return 0;
    if (contains(carName, SCAVENGER))
        return 1;
    return 2;
}

std::string carBaseName(std::string_view carName)
{
    // The family word is searched for anywhere, but the cut counts from the start, so the name
    // must begin with the prefix: "cars/CopX" loses 5 + 3 = 8 characters and leaves "X". Cop is
    // tested first, as in carTypeOf, so both agree on a name holding both words.
    if (contains(carName, COP))
        return after(carName, CAR_PREFIX.size() + COP.size());
    if (contains(carName, SCAVENGER))
        return after(carName, CAR_PREFIX.size() + SCAVENGER.size());
    return "";
}

std::string weaponBaseName(std::string_view weaponName)
{
    if (contains(weaponName, WEAPON_PREFIX))
        return after(weaponName, WEAPON_PREFIX.size());
    return "";
}

std::string carTypePrefix(int type)
{
    if (type == 0)
        return std::string(CAR_PREFIX) + std::string(COP);
    if (type == 1)
        return std::string(CAR_PREFIX) + std::string(SCAVENGER);
    if (type == 2)
        return "";
    return std::string(CAR_PREFIX);
}

std::string fixedName(std::string_view field, std::size_t width)
{
    // Cutting to the width comes first, so a zero byte beyond the field is not considered and a
    // full field without a terminator is kept whole.
    field = field.substr(0, std::min(width, field.size()));
    const std::size_t end = field.find('\0');
    return std::string(end == std::string_view::npos ? field : field.substr(0, end));
}

bool isContentName(std::string_view name)
{
    return isSafeRelativeName(name) && name.find('/') == std::string_view::npos;
}
