#pragma once
// Tyre tracks: the dark strip a sliding wheel leaves on the ground. The wheel code owns
// one TrackLayer per wheel and decides when marks are laid; a TyreTrack is one strip,
// laid while it is its layer's current one, then faded out over 5 s and deleted with
// its node by the scene manager. A kinematic sphere in the group "NC" lets culling
// find the strip; it draws itself through the "standardTracks" renderer.

#include <vector>

#include "core/math.h"
#include "render/node.h"
#include "render/renderer.h"

class Material;
class TrackLayer;

namespace phys {
class Scene;
class Actor;
}  // namespace phys

struct TrackPoint {
    Vec3 position;
    Vec3 across;  // half the track's width, pointing across it
    float alpha;  // darkness 0..1
};

class TyreTrack : public NodeController {
public:
    // Seconds a finished strip takes to fade out.
    static constexpr float FADE_TIME = 5.0f;

    // scene, renderer and material as the layer has them (renderer and material counted).
    TyreTrack(phys::Scene* scene, Renderer* renderer, Material* material);
    // Releases the sphere; a layer that still lays this track forgets it.
    ~TyreTrack() override;
    TyreTrack(const TyreTrack&) = delete;
    TyreTrack& operator=(const TyreTrack&) = delete;

    // The node (with track as its controller) takes the track's material and a
    // ControllerRendererFor<TyreTrack>, which hands drawing to the track; the strip
    // starts at position, where its sphere (radius 10) and the node are placed.
    static void attach(const Vec3& position, TyreTrack* track, Node* node);

    // Lays a point. false: the strip jumped or has grown too long, and the wheel code
    // starts a new one.
    bool addPoint(const Vec3& position, const Vec3& across, float alpha);
    // True while laid, then while it fades (two points or more); false ends it.
    bool update(Node* node) override;
    // The strip through the renderer, darkness faded once it is no longer laid.
    void draw(const Pose& view);

    std::vector<TrackPoint> points;
    phys::Scene* scene = nullptr;
    Renderer* renderer = nullptr;  // counted
    Material* material = nullptr;  // counted
    float radius = 10;
    float endTime = 0;  // seconds of game time
    Vec3 start;
    bool active = true;
    phys::Actor* ownActor = nullptr;
    bool extending = false;
    TrackLayer* layer = nullptr;  // the layer laying it, not owned
};

class TrackLayer {
public:
    // renderer ("standardTracks") and material ("tiretrack") are counted.
    TrackLayer(phys::Scene* scene, Renderer* renderer, Material* material);
    // Ends the current track, which fades out by itself.
    ~TrackLayer();
    TrackLayer(const TrackLayer&) = delete;
    TrackLayer& operator=(const TrackLayer&) = delete;

    // Ends the current track, if any, and starts a new one at position that continues
    // from the old one's last point when that was visible. The new track goes into the
    // scene manager; without one there is no track (current stays null).
    TyreTrack* startTrack(const Vec3& position);
    // The current track, when still laid, ends now (its fading starts) and is forgotten.
    void endTrack();

    phys::Scene* scene = nullptr;
    Renderer* renderer = nullptr;
    Material* material = nullptr;
    TyreTrack* current = nullptr;  // owned by its node
};
