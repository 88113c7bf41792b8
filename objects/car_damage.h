#pragma once
// Car damage: what the packet handler calls for another player's damage message, and
// the rules of the car body's contact and hit handling, kept apart so that they can be
// checked without a built car. The car's own operations (Car::applyDamage,
// Car::explode, CarListener) use them.

#include <cstdint>

#include "core/math.h"

class Car;
class DeformableMesh;

namespace phys {
class Actor;
struct ContactPair;
}  // namespace phys

// ID_DAMAGE of player playerIndex for car, the copy of that player's car on this
// client: Car::applyDamage(amount, no attacker). Dropped with a trace (false) unless the
// index lies in 0-31 and names that car, and the amount is a finite number.
bool applyNetworkDamage(Car* car, int32_t playerIndex, float amount);

namespace CarDamage {

// A contact's impact on a body of this mass: |sum of normal forces| / (mass x 160).
float contactImpact(float normalForce, float mass);
// The rammer's factor (max(dz, 0) + 1)^2, dz = the unit force direction . the rammer's
// z axis: 1 when the force points against its nose, 4 along its back.
float ramFactor(const Vec3& force, const Pose& attackerPose);
// What a hit by a weapon of that damage and armour piercing costs a car of that armour:
// (1 - max(0, armour - AP)) x damage (an armour above AP + 1 heals).
float hitDamage(float armour, float AP, float damage);
// The other body of a contact is an explosion's particle: its actor group, or the group
// its first shape was made with, is the explosion group.
bool isExplosion(const phys::Actor* other, int32_t explosionGroup);

// Queues the dents of a contact pair's stream on mesh: patch normals and points turned
// into the body frame (inverse of bodyPose), each point's force along its patch normal,
// runs of impacts between points farther than 0.2 apart; impacts below 10000 are
// dropped, those above 1000000 held there. Returns the number queued.
int queueContactDents(DeformableMesh& mesh, const phys::ContactPair& pair, const Pose& bodyPose, bool isFirst);

}  // namespace CarDamage
