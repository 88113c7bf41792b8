#pragma once
// Named collision groups: every piece of code and every scene file names its group and
// gets the number, which serves as shape collision group, actor group and ray-mask bit.

#include <map>
#include <string>

namespace CollisionGroups {

// Name to number, for the whole run (never reset by a level or world change).
extern std::map<std::string, int> groups;
// The next number to give out; 0 until the built-in names are registered.
extern int count;

// The number of `name`; a new name takes the next number. Numbers stop at 31 (the
// physics layer has 32 groups): a new name beyond that is traced once and given
// group 0 ("normal") from then on.
int getGroup(const std::string& name);
// Enters "normal" 0, "NC" 1 and "dynamic" 2; the count becomes 3.
void registerDefaults();

}  // namespace CollisionGroups
