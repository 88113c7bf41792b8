#pragma once
// A rigid body's full state, as remote cars are placed from it.

#include "core/math.h"

struct BodyState {
    Vec3 position;
    Vec3 linearVelocity;
    Quat orientation;
    Vec3 angularVelocity;

    bool isFinite() const
    {
        return position.isFinite() && linearVelocity.isFinite() && orientation.isFinite() && angularVelocity.isFinite();
    }
};
