#pragma once
// The scene of one level: the nodes game code hands over, the camera, the lights and
// the background objects, and the map from node ids to nodes. update runs the
// controllers once per game step; render draws a frame between the last two steps,
// with what culling of the physics scene finds, sorted by blend class, material and
// renderer so that GL state changes only between runs of equal items.

#include <cstdint>
#include <map>
#include <vector>

#include "core/math.h"
#include "physics/culler.h"
#include "render/gl.h"

class Node;
class Car;
class Texture2D;

constexpr int CULL_PLANES = 6;
constexpr uint32_t ALL_GROUPS = 0xFFFFFFFFu;

// Drawn before everything else, in list order (the sky).
class BackgroundObject {
public:
    virtual ~BackgroundObject() = default;
    virtual void draw() = 0;
    bool visible = true;
};

struct FrustumPlanes {
    float p[CULL_PLANES][4] = {};  // (nx, ny, nz, d), normals inward
    const float* data() const { return &p[0][0]; }
};

// The eight corners of the view frustum in view space (0-3 far, 4-7 near).
void frustumCorners(Vec3 out[8]);
// Six inward planes through the corners of a frustum or box numbered like frustumCorners.
void frustumPlanes(const Vec3 corners[8], FrustumPlanes& out);
// True when a is drawn before b: by blend class; blended ones far to near; others by
// material sort id, renderer sort id, then near to far.
bool compareRenderItems(const Node* a, const Node* b);

class SceneManager {
public:
    // The culler (the physics world) is not owned. Becomes SceneManager::instance.
    explicit SceneManager(Culler* culler);
    // Deletes every node, light and background object it holds.
    virtual ~SceneManager();
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // One game step: the controllers of the active dynamic nodes; a controller that
    // returns false ends its node.
    virtual void update();
    // One frame at fraction alpha (0 previous step, 1 current) of the last step. Expects
    // the model-view matrix mode and leaves the camera's view loaded.
    void render(float alpha);

    // Owned from now on: dynamic when it has a controller, else static. Added once.
    void addNode(Node* node);
    // Releases its id, takes it out of its list and deletes it with its children.
    void removeNode(Node* node);
    void assignId(Node* node);
    Node* findNode(int32_t id) const;
    void releaseId(int32_t id);

    // Collects the visible nodes of a sibling chain and their children into list.
    // Outside the main pass only opaque nodes with geometry are taken.
    static void collectNodes(std::vector<Node*>& list, Node* first, float alpha, const Pose& parentWorld,
                             const Pose& view, bool mainPass);

    // Shadow mapping (render/shadows.cpp): the depth map from the sun, bound while
    // opaque and decal items are drawn. initShadows makes the map (into a framebuffer
    // object, or copied from the window's depth when there is none); the pass renders
    // the casters and leaves the texture matrix in shadowTextureMatrix.
    void initShadows();
    void renderShadowPass(float alpha, const Pose& view);
    void bindShadowMap(const Pose& view, const float textureMatrix[16]);
    void unbindShadowMap();

    static SceneManager* instance;

    std::map<int32_t, Node*> idMap;
    int32_t nextId = 0;
    std::vector<BackgroundObject*> backgrounds;  // owned
    std::vector<Node*> staticNodes;              // owned
    std::vector<Node*> dynamicNodes;             // owned
    std::vector<Node*> lights;                   // owned
    Vec3 viewCorners[8];
    Vec3 worldCorners[8];
    FrustumPlanes cameraPlanes;
    std::vector<Node*> renderItems;
    Culler* culler = nullptr;
    Texture2D* shadowTexture = nullptr;  // owned
    bool shadowsReady = false;
    float polygonOffsetFactor = 1.0f;
    float polygonOffsetUnits = 0.0f;
    GLuint shadowFbo = 0;
    bool useFbo = false;
    int32_t shadowQuality = 1024;
    Node* camera = nullptr;  // not owned
    float shadowColor[4] = {0.1f, 0.1f, 0.1f, 0.0f};
    Vec3 boundsMin{-1000, -1000, -1000};
    Vec3 boundsMax{1000, 1000, 1000};
    float shadowTextureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t shadowUnit = 0;  // the map's texture unit; materials that receive shadows use the others

private:
    void releaseIds(Node* node);
    void destroyNode(Node* node);
};

// The shadow map's size from the settings value: rounded, at least 512, at most 4096.
int32_t shadowQualityFrom(float setting);

// Linear fog from start to three quarters of the draw distance, density 1, switched on.
void beginSceneFog(const float color[4], float start);
void endSceneFog();

// The level's sun: a node without controller, placed by pose, drawn by a new light
// renderer with a new Light material of that colour and ambient colour (on GL_LIGHT0).
Node* createSunNode(const Pose& pose, const float color[4], const float ambient[4]);
