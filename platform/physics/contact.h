#pragma once
// Contact reports: after each step, for every pair of actors whose actor groups have
// report flags, the scene calls the user report with the pair and the events.

#include <cstdint>
#include <span>

#include "platform/physics/types.h"

namespace phys {

class Actor;

enum ContactPairFlag : uint32_t {
    CONTACT_IGNORE_PAIR = 1 << 0,
    NOTIFY_ON_START_TOUCH = 1 << 1,  // first step of touching (reported with NOTIFY_ON_TOUCH)
    NOTIFY_ON_END_TOUCH = 1 << 2,    // first step after the touch ended (reported alone)
    NOTIFY_ON_TOUCH = 1 << 3,        // every step while touching
    NOTIFY_FORCES = 1 << 7,          // fill the force sums and point forces
    NOTIFY_ALL = NOTIFY_ON_START_TOUCH | NOTIFY_ON_END_TOUCH | NOTIFY_ON_TOUCH,
};

struct ContactPoint {
    Vec3 position;
    float separation = 0;   // negative when penetrating
    float normalForce = 0;  // only when the patch has point forces
};

// Contacts of one pair of shapes sharing one normal, which points from actors[1]
// toward actors[0] (the direction of the force on actors[0]).
struct ContactPatch {
    Shape* shapes[2] = {nullptr, nullptr};  // of actors[0] and actors[1]
    Vec3 normal;
    bool hasPointForces = false;  // one of the shapes has SHAPE_POINT_CONTACT_FORCE
    std::span<const ContactPoint> points;
};

struct ContactPair {
    Actor* actors[2] = {nullptr, nullptr};
    // Set for an actor whose release was asked for during this dispatch.
    bool isDeletedActor[2] = {false, false};
    // Forces of the last step on actors[0] (zero without NOTIFY_FORCES, and at an end).
    Vec3 sumNormalForce;
    Vec3 sumFrictionForce;
    std::span<const ContactPatch> patches;  // empty at an end of touch
};

class UserContactReport {
public:
    // Called inside Scene::fetchResults, on its thread. The pair and its spans are valid
    // during the call only. Releasing actors from here takes effect after the dispatch.
    virtual void onContactNotify(ContactPair& pair, uint32_t events) = 0;
    virtual ~UserContactReport() = default;
};

}  // namespace phys
