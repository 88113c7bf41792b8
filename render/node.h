#pragma once
// The scene node: one drawable or moving thing with its poses, how it is drawn
// (renderer, material, geometry), what moves it (controller), what it hears of the
// physics (contact listener), and the children hung under it.
//
// Game code copies currentPose to previousPose and then writes currentPose once per
// game step; a frame draws worldPose, interpolated between the two.

#include <cstdint>

#include "core/math.h"
#include "core/refcounted.h"

class Renderer;
class Material;
class Geom;
class Car;
class Node;

namespace phys {
class Actor;
struct RaycastHit;
struct ContactPair;
}  // namespace phys

// How worldPose is interpolated (only while Node::interpolate is set).
enum NodeMode : int32_t {
    NODE_RIGID = 0,     // element-wise, then each axis back to unit length
    NODE_PARTICLE = 1,  // element-wise: the rotation elements carry particle values
    NODE_SLERP = 2,     // rotation along the shorter arc, translation linear, then unit axes
};

// A node's behaviour, run once per game step while the node is active.
class NodeController : public RefCounted {
public:
    // false asks the scene manager to delete the node.
    virtual bool update(Node* node) = 0;
};

// Callbacks for what the physics reports about a node's actor. Both do nothing here.
class ContactListener : public RefCounted {
public:
    // A projectile's ray hit: other is the node of the other body (or null), otherActor
    // its actor; shooter is true for the projectile's own listener.
    virtual void onHit(const phys::RaycastHit& hit, Node* other, phys::Actor* otherActor, bool shooter);
    // A contact pair of the last step; isFirst when this node's actor is the pair's first.
    virtual void onContact(const phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst);
};

class Node {
public:
    // The controller, when given, gets one reference.
    explicit Node(NodeController* controller = nullptr);
    // Deletes the children, then drops the five references. It does not release the
    // id or leave the scene manager: callers do that first.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Each drops the old value's reference and takes one of the new value.
    void setRenderer(Renderer* r);
    void setMaterial(Material* m);
    void setGeom(Geom* g);
    void setController(NodeController* c);
    void setListener(ContactListener* l);

    // The child goes in front of the list; the node owns it from now on.
    void addChild(Node* child);

    // worldPose for a frame at fraction alpha (0 previous, 1 current) of the last step.
    void interpolatePose(float alpha);

    Renderer* renderer = nullptr;
    Material* material = nullptr;
    Geom* geom = nullptr;
    NodeController* controller = nullptr;
    ContactListener* listener = nullptr;
    Pose previousPose;
    Pose currentPose;
    Pose worldPose;  // drawn this frame, written by the scene manager
    Pose viewPose;   // view x worldPose: the model-view of the draw
    Vec3 scale{1, 1, 1};
    int32_t id = 0;  // key in the scene manager's id map; 0 = none
    bool visible = true;
    bool active = true;
    bool interpolate = true;
    int32_t mode = NODE_RIGID;
    Node* firstChild = nullptr;  // owned
    Node* nextSibling = nullptr;
    Car* owner = nullptr;  // not owned
};

// Each of the three axes scaled to length 1 (no orthogonalisation); a zero axis stays.
void normalizePoseAxes(Pose& p);
// Every element within 1e-4 of the identity's.
bool isIdentityPose(const Pose& p);
