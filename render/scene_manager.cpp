/*
 * Owns a level's nodes and turns them into sorted GL drawing. render blends the poses of the last
 * two steps, builds world-space frustum planes for the culler, gathers the nodes it returns and
 * their children into renderItems, then draws backgrounds, lights and items in that order. View
 * poses must be set before the sort, and the sort order is what lets the draw loop switch blending
 * on and shadows off just once. The static and dynamic lists mean ownership, not drawing: a node
 * there is drawn only if the culler returns it or an ancestor.
 */
#include "render/scene_manager.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/config_file.h"
#include "core/trace.h"
#include "render/buffers.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/view.h"

SceneManager* SceneManager::instance = nullptr;

// ---- frustum geometry ----

void frustumCorners(Vec3 c[8])
{
    // The far corners assume a frustum symmetric about the view axis.
    const float x = frustumRight * frustumFar / frustumNear;
    // By similar triangles the far half-height is the near one times far/near: top 0.5, near -1
    // and far -100 give 50.
    const float y = frustumTop * frustumFar / frustumNear;
    c[0] = {-x, -y, frustumFar};
    c[1] = {x, -y, frustumFar};
    c[2] = {x, y, frustumFar};
    c[3] = {-x, y, frustumFar};
    c[4] = {frustumLeft, frustumBottom, frustumNear};
    c[5] = {frustumRight, frustumBottom, frustumNear};
    c[6] = {frustumRight, frustumTop, frustumNear};
    c[7] = {frustumLeft, frustumTop, frustumNear};
}

void frustumPlanes(const Vec3 c[8], FrustumPlanes& out)
{
    // Rows are the left, right, bottom, top, near and far planes, as corners a, b, k. Their order
    // decides which way the normal points: for a box 2 wide, 2 high and 1 deep around the view
    // axis, the left row gives cross((0,0,1), (0,-2,1)) = (2,0,0), inward, and d = 1. Swapping two
    // indices flips the plane.
    static constexpr int through[CULL_PLANES][3] = {{3, 4, 7}, {6, 1, 2}, {1, 4, 0},
                                                    {6, 3, 7}, {7, 5, 6}, {2, 0, 3}};
    for (int i = 0; i < CULL_PLANES; ++i) {
        const Vec3& a = c[through[i][0]];
        const Vec3& b = c[through[i][1]];
        const Vec3& k = c[through[i][2]];
        Vec3 n = cross(k - a, b - a);
        const float len = n.length();
        // Coinciding corners give a zero normal, and dividing by its length would fill the plane
        // with NaN.
        if (len > 0)
            n = n / len;
        out.p[i][0] = n.x;
        out.p[i][1] = n.y;
        out.p[i][2] = n.z;
        out.p[i][3] = -dot(n, a);
    }
}

namespace {
// NaN breaks the ordering the sort relies on; such a node counts as far away.
float farIfNaN(float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; }
float behindIfNaN(float v) { return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v; }
}  // namespace

// Materials and renderers are read without a null check, so only nodes having both may be in the
// list; render and collectNodes filter for that.
bool compareRenderItems(const Node* a, const Node* b)
{
    const Material* ma = a->material;
    const Material* mb = b->material;
    if (ma->blend != mb->blend)
        return ma->blend < mb->blend;
    if (ma->blend >= Material::BLEND_BLENDED) {
        // back to front
        return farIfNaN(a->viewPose.translation().lengthSq()) > farIfNaN(b->viewPose.translation().lengthSq());
    }
    if (ma->sortId != mb->sortId)
        return ma->sortId < mb->sortId;
    if (a->renderer->sortId != b->renderer->sortId)
        return a->renderer->sortId < b->renderer->sortId;
    // nearer first: the camera looks along -z
    return behindIfNaN(a->viewPose.m[11]) > behindIfNaN(b->viewPose.m[11]);
}

int32_t shadowQualityFrom(float setting)
{
    if (std::isnan(setting))
        return 1024;
    // Adding 0.5 before the truncating cast rounds: 1023.6 becomes 1024. Clamping first keeps the
    // cast in range, so 100 gives 512 and infinity 4096.
    const float clamped = std::clamp(setting + 0.5f, 512.0f, 4096.0f);
    return static_cast<int32_t>(clamped);
}

// ---- SceneManager ----

SceneManager::SceneManager(Culler* c) : culler(c)
{
    instance = this;
    ConfigFile config;
    config.setFloat("shadowQuality", 1024);
    config.load("data/config/settings.cfg");
    shadowQuality = shadowQualityFrom(config.getFloat("shadowQuality", 1024));
    // A setting that rounds to 512 or less leaves this false. Both values are settled before
    // initShadows builds the map.
    useFbo = shadowQuality > 512;
    initShadows();
}

SceneManager::~SceneManager()
{
    // Destructors of controllers may still ask this manager for ids or removals: the
    // lists are taken out first so that nothing walks them while they are deleted.
    std::vector<Node*> nodes;
    nodes.swap(staticNodes);
    nodes.insert(nodes.end(), dynamicNodes.begin(), dynamicNodes.end());
    dynamicNodes.clear();
    nodes.insert(nodes.end(), lights.begin(), lights.end());
    lights.clear();
    std::vector<BackgroundObject*> objects;
    objects.swap(backgrounds);
    camera = nullptr;
    renderItems.clear();
    idMap.clear();
    for (Node* n : nodes)
        delete n;
    for (BackgroundObject* b : objects)
        delete b;
    // The entry point is null when the driver lacks the framebuffer extension.
    if (shadowFbo != 0 && glDeleteFramebuffersEXT)
        glDeleteFramebuffersEXT(1, &shadowFbo);
    shadowFbo = 0;
    delete shadowTexture;
    shadowTexture = nullptr;
    // A manager built later may already have taken over the pointer.
    if (instance == this)
        instance = nullptr;
}

void SceneManager::update()
{
    // By index: controllers append nodes (particles) that this pass still reaches.
    for (size_t i = 0; i < dynamicNodes.size();) {
        Node* n = dynamicNodes[i];
        if (!n->active || !n->controller || n->controller->update(n)) {
            ++i;
            continue;
        }
        // i stays put, since the next node slides into this slot: when B of A, B, C ends, C moves
        // to index 1 and is updated next.
        dynamicNodes.erase(dynamicNodes.begin() + static_cast<std::ptrdiff_t>(i));
        destroyNode(n);
    }
}

void SceneManager::releaseIds(Node* node)
{
    if (node->id != 0)
        releaseId(node->id);
    for (Node* c = node->firstChild; c; c = c->nextSibling)
        releaseIds(c);
}

void SceneManager::destroyNode(Node* node)
{
    // Children with ids too: the id map must never lead to a deleted node.
    releaseIds(node);
    if (camera == node)
        camera = nullptr;
    delete node;
}

// May be called by a controller during update; push_back can then move the vector's storage, which
// is why update goes by index and holds no iterator.
void SceneManager::addNode(Node* node)
{
    if (!node)
        return;
    (node->controller ? dynamicNodes : staticNodes).push_back(node);
}

// A node in neither list, such as a light or a child node, is left alone and not deleted.
void SceneManager::removeNode(Node* node)
{
    if (!node)
        return;
    // Its list by its controller; the other one too, in case the controller changed.
    std::vector<Node*>* lists[2] = {&dynamicNodes, &staticNodes};
    if (!node->controller)
        std::swap(lists[0], lists[1]);
    for (std::vector<Node*>* list : lists) {
        auto it = std::find(list->begin(), list->end(), node);
        if (it == list->end())
            continue;
        list->erase(it);
        destroyNode(node);
        return;
    }
}

void SceneManager::assignId(Node* node)
{
    if (!node || node->id != 0)
        return;
    if (nextId == std::numeric_limits<int32_t>::max()) {
        TraceScope trace("SceneManager::assignId() - no ids left");
        return;
    }
    // Incremented before use, so the first id is 1 and 0 can mean "no id". Released ids are not
    // handed out again.
    ++nextId;
    idMap[nextId] = node;
    node->id = nextId;
}

Node* SceneManager::findNode(int32_t id) const
{
    auto it = idMap.find(id);
    return it == idMap.end() ? nullptr : it->second;
}

void SceneManager::releaseId(int32_t id)
{
    auto it = idMap.find(id);
    if (it == idMap.end())
        return;
    if (it->second)
        it->second->id = 0;
    idMap.erase(it);
}

void SceneManager::collectNodes(std::vector<Node*>& list, Node* first, float alpha, const Pose& parentWorld,
                                const Pose& view, bool mainPass)
{
    for (Node* n = first; n; n = n->nextSibling) {
        if (n->visible && n->active && n->renderer && n->material &&
            (mainPass || (n->geom && n->material->blend == Material::BLEND_OPAQUE))) {
            // The interpolated pose is relative to the parent; it is replaced by the world pose,
            // from which the view pose follows. The node's children below then receive the world
            // pose as their parentWorld.
            n->interpolatePose(alpha);
            mulPose(parentWorld, n->worldPose, n->worldPose);
            mulPose(view, n->worldPose, n->viewPose);
            list.push_back(n);
        }
        // A child of a node not drawn now hangs on that node's last world pose.
        if (n->firstChild)
            collectNodes(list, n->firstChild, alpha, n->worldPose, view, mainPass);
    }
}

void SceneManager::render(float alpha)
{
    // Never beyond the current pose, never before the previous one.
    alpha = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
    renderItems.clear();

    // Camera and view.
    Pose cameraWorld;
    if (camera) {
        lerpPose(camera->currentPose, alpha, camera->previousPose, camera->worldPose);
        // A linear blend of two rotations shortens the axes: halfway between directions 90 degrees
        // apart the length is about 0.71.
        normalizePoseAxes(camera->worldPose);
        cameraWorld = camera->worldPose;
    }
    Pose view;
    invertPose(view, cameraWorld);

    // Frustum in the world.
    frustumCorners(viewCorners);
    for (int i = 0; i < 8; ++i)
        worldCorners[i] = cameraWorld.transform(viewCorners[i]);
    frustumPlanes(worldCorners, cameraPlanes);

    if (shadowsReady) {
        renderShadowPass(alpha, view);
        // Whatever the shadow pass left in the list must not be drawn again by the main pass.
        renderItems.clear();
    }

    // Collect what the physics scene finds in the frustum.
    int count = 0;
    // The planes go over as 24 floats, nx, ny, nz, d for each. Without a culler the count stays 0,
    // and only backgrounds and lights are drawn.
    Node** found = culler ? culler->cull(&count, cameraPlanes.data(), ALL_GROUPS) : nullptr;
    if (!found || count < 0)
        count = 0;
    for (int i = 0; i < count; ++i) {
        Node* n = found[i];
        if (!n)
            continue;
        // Nodes from the culler count as roots: their interpolated pose is taken as the world
        // pose, with no parent applied. A node failing this test still has its children collected.
        if (n->visible && n->active && n->renderer && n->material) {
            n->interpolatePose(alpha);
            mulPose(view, n->worldPose, n->viewPose);
            renderItems.push_back(n);
        }
        if (n->firstChild)
            collectNodes(renderItems, n->firstChild, alpha, n->worldPose, view, true);
    }

    // A node reached twice is drawn once.
    std::sort(renderItems.begin(), renderItems.end(), std::less<Node*>());
    // unique drops only neighbouring duplicates, hence the sort by address first; the drawing
    // order is made further down, once the view poses are final.
    renderItems.erase(std::unique(renderItems.begin(), renderItems.end()), renderItems.end());

    // Light poses.
    for (Node* l : lights) {
        if (!l->active)
            continue;
        // A light that is not interpolated goes straight from its current pose to view space, and
        // its worldPose is not written.
        if (l->interpolate) {
            lerpPose(l->currentPose, alpha, l->previousPose, l->worldPose);
            if (l->mode == NODE_RIGID)
                normalizePoseAxes(l->worldPose);
            mulPose(view, l->worldPose, l->viewPose);
        } else {
            mulPose(view, l->currentPose, l->viewPose);
        }
    }

    std::sort(renderItems.begin(), renderItems.end(), compareRenderItems);

    loadPoseMatrix(view);

    for (BackgroundObject* b : backgrounds)
        if (b->visible)
            b->draw();

    // Lights come before the items they light. OpenGL transforms a light's position by the
    // model-view matrix current at the glLightfv call, so LightRenderer loads the light's view
    // pose first.
    for (Node* l : lights) {
        if (!l->active)
            continue;
        if (l->material)
            l->material->apply(view, cameraWorld);
        if (l->renderer) {
            l->renderer->begin(view, cameraWorld);
            l->renderer->draw(l);
            l->renderer->end();
        }
        if (l->material)
            l->material->unapply();
    }

    bool shadowsOn = false;
    if (shadowsReady) {
        bindShadowMap(view, shadowTextureMatrix);
        shadowsOn = true;
    }

    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    // Renderer::begin leaves the blend function alone for its default factor, so this pair must be
    // in place before the first run.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Renderer* r = nullptr;
    Material* m = nullptr;
    bool blending = false;
    for (Node* n : renderItems) {
        // Decided before r and m change, because the brackets nest: the old renderer ends, the old
        // material is unapplied, the new one applied, then the renderer begins. A change of
        // material alone also restarts the renderer.
        const bool newRun = n->renderer != r || n->material != m;
        if (newRun && r)
            r->end();
        if (n->material != m) {
            if (m)
                m->unapply();
            m = n->material;
            if (shadowsOn && m->blend > Material::BLEND_DECAL) {
                // Blended items are not shadowed; the map stays off for the rest of the frame.
                unbindShadowMap();
                shadowsOn = false;
            }
            // Blend classes only rise through the sorted list, so blending is switched on once and
            // stays on. Without depth writes, these items are still hidden by opaque ones but do
            // not hide each other.
            if (!blending && m->blend != Material::BLEND_OPAQUE) {
                glEnable(GL_BLEND);
                glDepthMask(GL_FALSE);
                blending = true;
            }
            m->apply(view, cameraWorld);
        }
        if (newRun) {
            r = n->renderer;
            r->begin(view, cameraWorld);
        }
        r->draw(n);
    }
    if (r)
        r->end();
    if (m)
        m->unapply();
    if (shadowsOn)
        unbindShadowMap();

    // Leave GL as the rest of the frame expects it.
    if (VertexBuffer::currentBinding != 0)
        VertexBuffer::bindName(0);
    if (IndexBuffer::currentBinding != 0)
        IndexBuffer::bindName(0);
    AttribArray::resetBindings();
    glClientActiveTexture(GL_TEXTURE0);
    loadPoseMatrix(view);
    // glClear obeys the depth mask, so leaving it off would keep the depth buffer from being
    // cleared.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// ---- fog and sun ----

void beginSceneFog(const float color[4], float start)
{
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogfv(GL_FOG_COLOR, color);
    glFogf(GL_FOG_DENSITY, 1.0f);
    glFogf(GL_FOG_START, start);
    // frustumFar is negative, hence the minus sign: -1000 puts the end at 750. With start 150, fog
    // is then half strength at distance 450.
    glFogf(GL_FOG_END, 0.75f * -frustumFar);
    glEnable(GL_FOG);
}

void endSceneFog() { glDisable(GL_FOG); }

// Both poses are set alike so that interpolation between steps leaves the sun still. The node
// comes back in no list; render treats it as a light only once it is in SceneManager::lights,
// which then owns it.
Node* createSunNode(const Pose& pose, const float color[4], const float ambient[4])
{
    auto* sun = new Node(nullptr);
    sun->currentPose = pose;
    sun->previousPose = pose;
    auto* renderer = new LightRenderer;
    sun->setRenderer(renderer);
    auto* light = new Light(color[0], color[1], color[2], color[3]);
    std::copy(ambient, ambient + 4, light->ambient);
    sun->setMaterial(light);
    return sun;
}
