#pragma once
// The client's physics world: one scene with the game's materials and contact report,
// stepped at TIMESTEP, and the visibility index the scene manager culls.

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "physics/body_state.h"
#include "physics/culler.h"
#include "platform/physics/phys.h"

class ConfigFile;
class Node;

// Sends the SDK's errors, assertion failures and messages to the trace log.
class AgeiaOutputStream : public phys::OutputStream {
public:
    // Codes from phys::DB_INFO on are dropped; others print "<code> <message>".
    void reportError(int code, const char* message, const char* file, int line) override;
    phys::AssertResponse reportAssertViolation(const char* message, const char* file, int line) override;
    void print(const char* message) override;
};

extern AgeiaOutputStream ageiaOutputStream;

// A follower placed at its source's pose moved by an offset (in the source's frame)
// after every fetched step.
struct KinematicBinding {
    phys::Actor* source = nullptr;
    phys::Actor* follower = nullptr;
    Vec3 offset;
};

// Forwards contact pairs to the listeners of the scene nodes whose ids the actors carry.
class ContactReport : public phys::UserContactReport {
public:
    // How node ids become nodes and how a node's listener is called. The scene code
    // installs both; until then no pair reaches a node.
    struct Hooks {
        Node* (*findNode)(uint32_t id) = nullptr;
        // Calls the node's contact listener, if it has one.
        void (*notify)(Node* node, phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst) = nullptr;
    };
    static Hooks hooks;

    void onContactNotify(phys::ContactPair& pair, uint32_t events) override;
};

class AgeiaSim : public Culler {
public:
    static constexpr uint32_t CULL_CAPACITY = 8192;

    // Makes the SDK on first use (shared by every later world), then this world's scene.
    // `config` gives "quadTree" and "multiThread" (null: both off).
    explicit AgeiaSim(const ConfigFile* config);
    // Fetches a step still in flight, then releases the scene; the SDK and meshes stay.
    ~AgeiaSim() override;
    AgeiaSim(const AgeiaSim&) = delete;
    AgeiaSim& operator=(const AgeiaSim&) = delete;

    // Starts a step of `elapsed` seconds.
    void simulate(float elapsed);
    // Ends the step: contact reports run, then the bindings are applied in order.
    void getResults();
    // No debug visualisation.
    void setVisualization();
    void bindKinematic(phys::Actor* source, phys::Actor* follower, const Vec3& offset);
    // Removes the first binding of that follower and source, if any.
    void unbindKinematic(phys::Actor* follower, phys::Actor* source);
    // Union of every shape's world bounds, at least (-1, -1, -1) to (1, 1, 1).
    void getBounds(Vec3& min, Vec3& max) const;
    // Nodes hung on shapes inside the six planes (scene manager convention), sorted by
    // address, each once; the static array lasts until the next call.
    Node** cull(int* count, const float* planes, uint32_t activeGroups) override;

    bool hasScene() const { return scene != nullptr; }

    static phys::PhysicsSdk* sdk;
    static phys::Cooking* cooking;

    std::vector<KinematicBinding*> bindings;
    ContactReport* contactReport = nullptr;
    bool simulating = false;
    phys::PhysicsSdk* sdkRef = nullptr;  // the shared SDK, not owned
    phys::Scene* scene = nullptr;
};

// Fetches and starts the cooking library; false when it cannot be had.
bool initCooking();
// The actor's group and the collision group of each of its shapes, last shape first.
void setActorGroup(phys::Actor* actor, int group);
// Position, velocity, orientation and angular velocity, in that order. A state with a
// non-finite value or a zero quaternion is dropped with a trace.
void setActorState(const BodyState& state, phys::Actor* actor);
