#pragma once
// Small counting and recording stand-ins for the scene graph's tests.

#include <functional>
#include <string>
#include <vector>

#include "physics/culler.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

namespace scenetest {

// Counts its deaths and updates; update answers from `result` (or from a step hook).
struct CountingController : NodeController {
    explicit CountingController(int* deaths_ = nullptr, int* updates_ = nullptr) : deaths(deaths_), updates(updates_) {}
    ~CountingController() override
    {
        if (deaths)
            ++*deaths;
    }
    bool update(Node* node) override
    {
        if (updates)
            ++*updates;
        if (onUpdate)
            return onUpdate(node);
        return result;
    }
    int* deaths;
    int* updates;
    bool result = true;
    std::function<bool(Node*)> onUpdate;
};

struct CountingListener : ContactListener {
    explicit CountingListener(int* deaths_) : deaths(deaths_) {}
    ~CountingListener() override { ++*deaths; }
    int* deaths;
};

// Logs "begin <name>", "draw <node name>", "end <name>".
struct RecordingRenderer : Renderer {
    RecordingRenderer(std::vector<std::string>* log_, std::string name_, int* deaths_ = nullptr)
        : log(log_), name(std::move(name_)), deaths(deaths_)
    {
    }
    ~RecordingRenderer() override
    {
        if (deaths)
            ++*deaths;
    }
    void begin(const Pose& view, const Pose& camera) override
    {
        Renderer::begin(view, camera);
        if (log)
            log->push_back("begin " + name);
    }
    void draw(Node* node) override;
    void end() override
    {
        Renderer::end();
        if (log)
            log->push_back("end " + name);
    }
    std::vector<std::string>* log;
    std::string name;
    int* deaths;
    // Node names by address, shared by the test.
    std::function<std::string(const Node*)> nodeName;
};

inline void RecordingRenderer::draw(Node* node)
{
    if (log)
        log->push_back("draw " + (nodeName ? nodeName(node) : std::string("?")));
}

// Logs "apply <name>" and "unapply <name>"; runs a probe at apply (GL state checks).
struct RecordingMaterial : Material {
    RecordingMaterial(std::vector<std::string>* log_, std::string name_, int blend_)
        : Material(1, 1, 1, 1), log(log_), name(std::move(name_))
    {
        blend = blend_;
    }
    void apply(const Pose& view, const Pose& camera) override
    {
        Material::apply(view, camera);
        if (log)
            log->push_back("apply " + name);
        if (probe)
            probe();
    }
    void unapply() override
    {
        Material::unapply();
        if (log)
            log->push_back("unapply " + name);
    }
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> probe;
};

// Returns the nodes it is given, and keeps the planes it was asked with.
struct FakeCuller : Culler {
    Node** cull(int* count, const float* planes, uint32_t groups) override
    {
        ++calls;
        lastGroups = groups;
        for (int i = 0; i < 24; ++i)
            lastPlanes[i] = planes[i];
        result = nodes;
        *count = static_cast<int>(result.size());
        return result.data();
    }
    std::vector<Node*> nodes;
    std::vector<Node*> result;
    float lastPlanes[24] = {};
    uint32_t lastGroups = 0;
    int calls = 0;
};

}  // namespace scenetest
