#pragma once
// Car and weapon names as they travel in the game's messages and name its content
// files: the car's family ("Cop", "Scavenger") and model, the weapon's own name, the
// fixed-width name fields, and which names may become part of a file name.

#include <cstddef>
#include <string>
#include <string_view>

// Team of a car name: 0 when it contains "Cop", else 1 when it contains "Scavenger", else 2.
int carTypeOf(std::string_view carName);
// The car's model: the name without "cars/" and its family word; "" without a family.
std::string carBaseName(std::string_view carName);
// The weapon's own name: without "weapons/"; "" for a name without that prefix.
std::string weaponBaseName(std::string_view weaponName);
// "cars/Cop" for 0, "cars/Scavenger" for 1, "" for 2, "cars/" for any other family.
std::string carTypePrefix(int type);
// A name from a fixed-width field: up to its first zero byte, at most `width` bytes.
std::string fixedName(std::string_view field, std::size_t width = 32);
// A car model or weapon name that may become part of a file name: one path component
// (see isSafeRelativeName), no "/".
bool isContentName(std::string_view name);
