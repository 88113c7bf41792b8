/*
 * Turns wheel contact points into strips that can outlive the layer laying them. startTrack()
 * makes a track and its node, addPoint() extends the strip until it returns false, and endTrack()
 * stamps the time from which update() and draw() measure the fade. While a strip is being laid,
 * layer and track point at each other; whichever goes first clears the other's pointer, so neither
 * is left with a dangling one.
 */
#include "render/tyre_track.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "physics/collision_groups.h"
#include "platform/physics/actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "render/controller_renderer.h"
#include "render/material.h"
#include "render/scene_manager.h"

namespace {
// A point fainter than this is not seen.
constexpr float VISIBLE_ALPHA = 0.01f;
}  // namespace

// ---- TyreTrack ----

TyreTrack::TyreTrack(phys::Scene* scene_, Renderer* renderer_, Material* material_)
    : scene(scene_), renderer(renderer_), material(material_), endTime(Engine::simTime)
{
    // The strip holds its own references, as it can still be fading after its layer has dropped
    // the layer's.
    if (renderer)
        renderer->addRef();
    if (material)
        material->addRef();
}

TyreTrack::~TyreTrack()
{
    if (layer && layer->current == this)
        layer->current = nullptr;
    if (ownActor && scene)
        scene->releaseActor(*ownActor);
    ownActor = nullptr;
    if (renderer)
        renderer->dropRef();
    if (material)
        material->dropRef();
}

void TyreTrack::attach(const Vec3& position, TyreTrack* track, Node* node)
{
    if (!track || !node)
        return;
    node->setMaterial(track->material);
    node->setRenderer(new ControllerRendererFor<TyreTrack>);
    track->radius = 10;
    track->start = position;
    track->extending = false;
    if (track->scene && !track->ownActor) {
        phys::SphereShapeDesc sphere;
        sphere.radius = 10;
        sphere.group = static_cast<uint16_t>(CollisionGroups::getGroup("NC"));
        sphere.userData = node;
        phys::BodyDesc body;
        body.mass = 1;
        body.flags |= phys::BODY_KINEMATIC;
        phys::ActorDesc desc;
        desc.shapes.push_back(&sphere);
        desc.body = &body;
        desc.globalPose.t = position;
        track->ownActor = track->scene->createActor(desc);
    }
    node->currentPose.setTranslation(position);
    node->previousPose.setTranslation(position);
}

bool TyreTrack::addPoint(const Vec3& p, const Vec3& across, float alpha)
{
    const size_t n = points.size();
    TrackPoint* last = n >= 1 ? &points[n - 1] : nullptr;
    const TrackPoint* before = n >= 2 ? &points[n - 2] : nullptr;
    // The last segment runs between two points, so one dark end is enough to show it. extending
    // also counts, as a long step may have stored a faint point that must stay where it is.
    const bool visible =
        extending || (last && (last->alpha > VISIBLE_ALPHA || (before && before->alpha > VISIBLE_ALPHA)));

    TrackPoint point{p, across, alpha};
    if (!last) {
        points.push_back(point);
    } else if (!visible) {
        // The strip's end cannot be seen: move it along instead of growing.
        if (before && (before->position - p).lengthSq() > 2)
            return false;
        *last = point;
    } else {
        const float d2 = (p - last->position).lengthSq();
        // Distances are squared: over 1 unit always counts, 0.01 or less never does. Between them,
        // with across vectors of equal length, the turn test passes once the cosine falls below
        // 0.99, about 8 degrees.
        bool add;
        if (d2 > 1)
            add = true;
        else if (d2 <= 0.0001f)
            add = false;
        else  // a short move counts when the direction turns or the darkness changes
            add = 0.99f * last->across.lengthSq() > dot(last->across, across) || std::fabs(last->alpha - alpha) > 0.1f;
        if (add) {
            extending = false;
            if (d2 > 2)
                return false;  // a jump ends the strip
            // A long step takes the lighter of the two darknesses: going from 0.3 to 0.8 over 0.7
            // units stores 0.3, so the stretch does not darken along its length.
            if (std::sqrt(d2) > 0.5f) {
                point.alpha = std::min(alpha, last->alpha);
                extending = true;
            }
            points.push_back(point);
        }
    }
    // A point added above stays stored even when it lies 10 units or more from start and the
    // answer is false, so startTrack() can carry it into the next strip.
    return (p - start).lengthSq() < radius * radius;
}

bool TyreTrack::update(Node*)
{
    if (active)
        return true;
    return points.size() >= 2 && endTime + FADE_TIME > Engine::simTime;
}

void TyreTrack::draw(const Pose& view)
{
    if (points.empty() || !renderer)
        return;
    float fade = 1;
    // Ended at 100 s and drawn at 102 s, a strip has 1 - 2 / 5 = 0.6 of its darkness.
    if (!active)
        fade = std::clamp(1 - (Engine::simTime - endTime) / FADE_TIME, 0.0f, 1.0f);
    renderer->begin(view, view);
    // One particle node per point: across in elements 0-2, darkness in element 4.
    Node point;
    // The same node is refilled for each point, so the renderer must take what it needs within
    // draw().
    point.mode = NODE_PARTICLE;
    for (const TrackPoint& tp : points) {
        Pose& w = point.worldPose;
        w.m[0] = tp.across.x;
        w.m[1] = tp.across.y;
        w.m[2] = tp.across.z;
        w.m[4] = tp.alpha * fade;
        w.setTranslation(tp.position);
        point.currentPose = w;
        point.previousPose = w;
        renderer->draw(&point);
    }
    renderer->end();
}

// ---- TrackLayer ----

TrackLayer::TrackLayer(phys::Scene* scene_, Renderer* renderer_, Material* material_)
    : scene(scene_), renderer(renderer_), material(material_)
{
    if (renderer)
        renderer->addRef();
    if (material)
        material->addRef();
}

TrackLayer::~TrackLayer()
{
    endTrack();
    if (renderer)
        renderer->dropRef();
    if (material)
        material->dropRef();
}

void TrackLayer::endTrack()
{
    if (!current)
        return;
    if (current->active) {
        current->endTime = Engine::simTime;
        current->active = false;
    }
    // With the link cut, the track's destructor leaves this layer alone, even if the layer is gone
    // by then.
    current->layer = nullptr;
    current = nullptr;
}

TyreTrack* TrackLayer::startTrack(const Vec3& position)
{
    // A visible end of the old strip becomes the start of the new one.
    bool carry = false;
    TrackPoint carried{};
    if (current) {
        const std::vector<TrackPoint>& old = current->points;
        if (old.size() >= 2 && old.back().alpha > VISIBLE_ALPHA) {
            carry = true;
            carried = old.back();
        }
    }
    endTrack();
    SceneManager* sm = SceneManager::instance;
    if (!sm)
        return nullptr;

    auto* track = new TyreTrack(scene, renderer, material);
    auto* node = new Node(track);
    TyreTrack::attach(position, track, node);
    // Comes first in the new strip, so the two strips meet without a gap.
    if (carry)
        track->points.push_back(carried);
    track->layer = this;
    current = track;
    sm->addNode(node);
    return track;
}
