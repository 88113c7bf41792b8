/*
 * Holds a node's references and works out the pose it is drawn with. The setters swap references
 * through assignRef, and the destructor deletes the children before dropping its own.
 * interpolatePose blends the two step poses into worldPose and normalizes its axes where they are
 * a rotation.
 */
#include "render/node.h"

#include <cmath>

#include "render/geom.h"
#include "render/material.h"
#include "render/renderer.h"

namespace {
// Takes the new reference before dropping the old one, so that an old value that
// holds the new one cannot take it down with it.
template <class T>
void assignRef(T*& field, T* value)
{
    if (field == value)
        return;
    if (value)
        value->addRef();
    T* old = field;
    field = value;
    if (old)
        old->dropRef();
}

template <class T>
void dropField(T*& field)
{
    // The field is cleared first, so code run by the object's destruction finds null and not a
    // dying pointer.
    T* old = field;
    field = nullptr;
    if (old)
        old->dropRef();
}
}  // namespace

void ContactListener::onHit(const phys::RaycastHit&, Node*, phys::Actor*, bool) {}
void ContactListener::onContact(const phys::ContactPair&, uint32_t, Node*, bool) {}

Node::Node(NodeController* c) : controller(c)
{
    if (controller)
        controller->addRef();
}

Node::~Node()
{
    // Siblings iteratively; each child's destructor takes care of its own children.
    Node* child = firstChild;
    firstChild = nullptr;
    while (child) {
        // Read before the delete, which frees child.
        Node* next = child->nextSibling;
        child->nextSibling = nullptr;
        delete child;
        child = next;
    }
    dropField(renderer);
    dropField(material);
    dropField(geom);
    dropField(controller);
    dropField(listener);
}

void Node::setRenderer(Renderer* r) { assignRef(renderer, r); }
void Node::setMaterial(Material* m) { assignRef(material, m); }
void Node::setGeom(Geom* g) { assignRef(geom, g); }
void Node::setController(NodeController* c) { assignRef(controller, c); }
void Node::setListener(ContactListener* l) { assignRef(listener, l); }

void Node::addChild(Node* child)
{
    if (!child || child == this)
        return;
    // Overwrites the child's sibling link, so a child must not already be in another list: both
    // parents would delete it.
    child->nextSibling = firstChild;
    firstChild = child;
}

void Node::interpolatePose(float alpha)
{
    if (!interpolate) {
        worldPose = currentPose;
        return;
    }
    // The two functions take alpha in different positions.
    if (mode == NODE_SLERP)
        slerpPose(currentPose, previousPose, alpha, worldPose);
    else
        lerpPose(currentPose, alpha, previousPose, worldPose);
    // Blending shortens axes: halfway between two unit axes 90 degrees apart the length is about
    // 0.71.
    if (mode == NODE_RIGID || mode == NODE_SLERP)
        normalizePoseAxes(worldPose);
}

void normalizePoseAxes(Pose& p)
{
    for (int i = 0; i < 3; ++i) {
        Vec3 a = p.axis(i);
        const float len = a.length();
        if (len > 0 && std::isfinite(len))
            p.setAxis(i, a / len);
    }
}

bool isIdentityPose(const Pose& p)
{
    const Pose identity;
    // The negated test makes a NaN element count as different.
    for (int i = 0; i < 12; ++i)
        if (!(std::fabs(p.m[i] - identity.m[i]) <= 1e-4f))
            return false;
    return true;
}
