#pragma once
// Particle batch renderers: camera-facing or oriented quads built on the processor
// from a particle node's pose, queued into one batch and drawn with one call when the
// batch grows past FLUSH_FLOATS and at the end of the run.
//
// Particle nodes (mode NODE_PARTICLE) carry their values in the rotation elements of
// the pose: element 0 the size, 1 the alpha, 8 a grey value; the oriented styles read
// further elements (see each class).

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "render/renderer.h"

class AttribArray;
class VertexBuffer;

namespace phys {
class Scene;
}

// Stretched along the motion (element 6 zero) or a sprite turned by element 7
// (radians, element 6 non-zero). With colours, the grey value is element 8 and a node
// with alpha below 0.01 is not drawn.
class ParticleRenderer : public Renderer {
public:
    static constexpr int FLUSH_FLOATS = 512;
    static constexpr int TEX_COORD_QUADS = 1024;

    // texUnit 0 or 1: where the quads' texture coordinates go (from the geometry
    // "particleTexCoords", which must be registered first).
    ParticleRenderer(bool colors, int texUnit, bool normals);
    ~ParticleRenderer() override;
    ParticleRenderer(const ParticleRenderer&) = delete;
    ParticleRenderer& operator=(const ParticleRenderer&) = delete;

    void begin(const Pose& view, const Pose& camera) override;
    void draw(Node* node) override;
    void end() override;
    // Draws what is queued, if anything, and empties the queue.
    void flush();

    VertexBuffer* buffer = nullptr;  // one reference; shared by the three arrays
    AttribArray* positions = nullptr;
    AttribArray* colors = nullptr;
    AttribArray* texCoords = nullptr;  // of "particleTexCoords"; null when it was missing
    AttribArray* normals = nullptr;
    std::vector<float> queue;
    float cameraAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // right, up, back in world coordinates
    Vec3 cameraPosition;
    int32_t texUnit = 0;
    int32_t floatsPerVertex = 3;
    // Each sprite stands for a ball of its size (a puff, a fireball): drawn at the
    // ball's near side, so that the ground or the car it sits on does not cut it in half.
    bool ballFront = false;

protected:
    Vec3 right() const { return {cameraAxes[0], cameraAxes[1], cameraAxes[2]}; }
    Vec3 up() const { return {cameraAxes[3], cameraAxes[4], cameraAxes[5]}; }
    Vec3 back() const { return {cameraAxes[6], cameraAxes[7], cameraAxes[8]}; }
    // Flushes a full batch before the next quad.
    void makeRoom();
    // One vertex: position, then the colour and the normal where the renderer has them.
    void push(const Vec3& p, uint32_t color = 0xFFFFFFFFu, const Vec3& normal = Vec3());
};

// Four bytes red, green, blue, alpha in memory order, as the colour array reads them.
uint32_t packParticleColor(int r, int g, int b, int a);
// clamp(trunc(v x 255), 0, 255); NaN gives 0.
int particleColorByte(float v);

// A glow that geometry hides but the depth buffer does not: a ray from the particle
// to the camera through any shape but those of "NC" and "specialParticles" hides it.
// Its size and alpha follow the distance; the node's own values are not used.
class StandardParticlesRenderer : public ParticleRenderer {
public:
    StandardParticlesRenderer(bool colors = true, int texUnit = 0, bool normals = false);
    void begin(const Pose& view, const Pose& camera) override;
    void draw(Node* node) override;
    void end() override;

    // The scene the occlusion rays go through; null: that of the current scene
    // manager's physics world.
    phys::Scene* scene = nullptr;

private:
    phys::Scene* occluders() const;
    uint32_t rayGroups = 0xFFFFFFFFu;
};

// One point of a track strip per node, in order: element 0-2 the half-width vector
// across the track, element 4 the darkness (alpha); each point after the first draws a
// black quad back to its predecessor. begin and end start a new strip.
class StandardTracksRenderer : public ParticleRenderer {
public:
    StandardTracksRenderer(bool colors = true, int texUnit = 1, bool normals = false);
    void begin(const Pose& view, const Pose& camera) override;
    void draw(Node* node) override;
    void end() override;

    Vec3 previousPosition;
    Vec3 previousAcross;
    float previousAlpha = -1.0f;  // below 0: no previous point
};

// A streak from the previous to the current step's position (current pose, not the
// interpolated one), facing the camera, its width element 0 times the distance moved.
class StandardRotParticlesRenderer : public ParticleRenderer {
public:
    StandardRotParticlesRenderer(bool colors = false, int texUnit = 0, bool normals = false);
    void draw(Node* node) override;
};

// A quad lying in a plane: elements 6-8 the normal, 3-5 the direction of one side,
// element 0 the half size (hit marks).
class StandardFixParticlesRenderer : public ParticleRenderer {
public:
    StandardFixParticlesRenderer(bool colors = false, int texUnit = 1, bool normals = true);
    void draw(Node* node) override;
};

// Start-up: the geometry "particleTexCoords", 1024 quads with the texture coordinates
// (1, 1), (0, 1), (0, 0), (1, 0) for units 0 and 1.
void registerParticleTexCoords();
// Start-up, after registerParticleTexCoords: "standardParticles", "standardTracks",
// "standardRotParticles" and "standardFixParticles".
void registerParticleRenderers();
