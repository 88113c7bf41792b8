#pragma once
// The visibility query the scene manager draws through: the physics world answers it
// from its shapes, whose user data are the scene nodes. Kept free of GL so that the
// physics world can implement it without the renderer's headers.

#include <cstdint>

class Node;

// A plane is four floats (nx, ny, nz, d) with a unit normal pointing into the volume:
// p is inside when nx*px + ny*py + nz*pz + d >= 0.
constexpr int CULL_PLANES = 6;
constexpr uint32_t ALL_GROUPS = 0xFFFFFFFFu;

class Culler {
public:
    // Every node whose shape lies at least partly inside all six planes (24 floats),
    // each node once, shapes of the groups in activeGroups only (bit 1 << group).
    // The array belongs to the culler and stays valid until the next call.
    virtual Node** cull(int* count, const float* planes, uint32_t activeGroups) = 0;
    virtual ~Culler() = default;
};
