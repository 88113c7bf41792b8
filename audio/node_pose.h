#pragma once
// The sound module's one view of scene nodes: where a node is, where it was one
// game step ago, and how it is turned. Everything else treats Node as opaque.

#include "core/math.h"

class Node;

namespace AL {

// Current and previous translation and the current rotation's axes; a null node
// sits at the origin, unturned and at rest.
struct NodeMotion {
    Vec3 position;
    Vec3 previousPosition;
    Vec3 xAxis{1, 0, 0};
    Vec3 yAxis{0, 1, 0};
    Vec3 zAxis{0, 0, 1};
};
NodeMotion nodeMotion(const Node* node);

// A bare node (no controller) and its deletion; for the click, which sounds at the listener.
Node* newBareNode();
void deleteNode(Node* node);
// Both poses of the node become the given pose (no motion).
void placeNode(Node* node, const Pose& pose);
// The node's current pose (identity for null).
Pose currentPose(const Node* node);

}  // namespace AL
