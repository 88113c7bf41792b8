#include "physics/collision_groups.h"

#include "core/trace.h"

namespace CollisionGroups {

std::map<std::string, int> groups;
int count = 0;

namespace {
// The physics layer has groups 0..31.
constexpr int GROUP_LIMIT = 32;
}  // namespace

void registerDefaults()
{
    groups["normal"] = 0;
    groups["NC"] = 1;
    groups["dynamic"] = 2;
    count = 3;
}

int getGroup(const std::string& name)
{
    if (count == 0)
        registerDefaults();
    auto it = groups.find(name);
    if (it != groups.end())
        return it->second;
    if (count >= GROUP_LIMIT) {
        // Scene files from many servers can name more groups than the layer has.
        TraceScope trace("CollisionGroups::getGroup");
        trace << "no free collision group for " << name << ", using normal" << std::endl;
        groups[name] = 0;
        return 0;
    }
    groups[name] = count;
    return count++;
}

}  // namespace CollisionGroups
