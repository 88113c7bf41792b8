#pragma once
// The map rotation and the map change.

#include <string>

#include "server/state.h"

namespace server {

inline constexpr float SECONDS_TO_NEXT_GAME = 20.0f;
inline constexpr std::size_t MAX_MAP_NAME = 31;  // what ID_GAME_INFO carries

// One path component of letters, digits, "_" and "-", at most 31 characters.
bool isMapName(const std::string& name);
// Both files of the map exist in data/maps.
bool mapFilesExist(const std::string& name);

// Replaces the rotation from a map-list file; returns the message for the console.
std::string loadMapList(const std::string& file);
std::string loadDefaultMapList();
// The rotation of one map (the setting "map" naming a map, not a list).
std::string setSingleMap(const std::string& name);
// Switches to the named map, or to the next map of the rotation when name is empty.
// Returns "" when there is no such map, else reason + ", changing map to " + the map.
std::string changeMap(const std::string& reason, const std::string& name, Lock& lock);

}  // namespace server
