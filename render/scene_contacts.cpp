/*
 * Routes physics contact reports to scene nodes: two callbacks are stored in ContactReport::hooks,
 * one turning an actor id into a node, the other calling that node's listener.
 */
#include "render/scene_contacts.h"

#include <cstdint>

#include "physics/ageia_sim.h"
#include "render/node.h"
#include "render/scene_manager.h"

namespace {
Node* findSceneNode(uint32_t id)
{
    // A larger id would turn negative in the cast.
    if (!SceneManager::instance || id > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    return SceneManager::instance->findNode(static_cast<int32_t>(id));
}

void notifyListener(Node* node, phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst)
{
    if (node && node->listener)
        node->listener->onContact(pair, events, other, isFirst);
}
}  // namespace

void installSceneContactHooks()
{
    ContactReport::hooks.findNode = findSceneNode;
    ContactReport::hooks.notify = notifyListener;
}
