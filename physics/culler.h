#pragma once
// The scene manager's visibility query, which the physics world answers.

#include <cstdint>

class Node;

class Culler {
public:
    // Every node whose physics shape lies at least partly inside all six planes (four
    // floats each, nx ny nz d, normal pointing into the volume: inside when n.p + d >= 0),
    // each node once. The array belongs to the culler and lasts until the next call.
    virtual Node** cull(int* count, const float* planes, uint32_t activeGroups) = 0;
    virtual ~Culler() = default;
};
