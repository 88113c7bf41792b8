/*
 * Copies a scene node's poses into plain values and writes them back, standing in defaults when a
 * read gets null.
 */
#include "audio/node_pose.h"

#include "render/node.h"

namespace AL {

NodeMotion nodeMotion(const Node* node)
{
    NodeMotion m;
    if (!node)
        return m;
    m.position = node->currentPose.translation();
    m.previousPosition = node->previousPose.translation();
    m.xAxis = node->currentPose.axis(0);
    m.yAxis = node->currentPose.axis(1);
    m.zAxis = node->currentPose.axis(2);
    return m;
}

Node* newBareNode() { return new Node(nullptr); }

void deleteNode(Node* node) { delete node; }

void placeNode(Node* node, const Pose& pose)
{
    if (!node)
        return;
    // Overwriting the previous pose too keeps a jump from showing up as movement in nodeMotion.
    node->previousPose = pose;
    node->currentPose = pose;
}

Pose currentPose(const Node* node) { return node ? node->currentPose : Pose{}; }

}  // namespace AL
