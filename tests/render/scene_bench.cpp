// Per-frame and per-step costs of the scene manager that do not need GL: the sort of
// the render items and one step of the controllers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "physics/culler.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

namespace {

// Both benchmarks run on synthetic nodes with stub classes whose overrides do next to nothing, so
// the measured time goes to sorting and to walking the nodes. SortRenderItems builds an Items
// scene once and then, in each iteration, copies its node pointers, drops repeats by address and
// sorts with compareRenderItems. ControllerStep fills a SceneManager with nodes whose controllers
// answer true, so none ends and the list keeps its length from one iteration to the next.
struct Still : NodeController {
    bool update(Node*) override { return true; }
};
struct NoDraw : Renderer {
    void draw(Node*) override {}
};
struct NoCull : Culler {
    Node** cull(int* count, const float*, uint32_t) override
    {
        *count = 0;
        return nullptr;
    }
};

// n items over 8 materials (one decal, two blended) and 3 renderers, scattered in view.
struct Items {
    explicit Items(int n)
    {
        // The fixed seed repeats the same mix of materials, renderers and positions on every run
        // with the same C library, which keeps timings comparable.
        std::srand(7);
        for (int i = 0; i < 8; ++i) {
            materials.push_back(new Material(1, 1, 1, 1));
            // This reference is held until the destructor's dropRef, which runs after the nodes
            // are deleted.
            materials.back()->addRef();
        }
        materials[5]->blend = Material::BLEND_DECAL;
        materials[6]->blend = materials[7]->blend = Material::BLEND_BLENDED;
        for (int i = 0; i < 3; ++i) {
            renderers.push_back(new NoDraw);
            renderers.back()->addRef();
        }
        for (int i = 0; i < n; ++i) {
            auto* node = new Node;
            node->setMaterial(materials[static_cast<size_t>(std::rand() % 8)]);
            node->setRenderer(renderers[static_cast<size_t>(std::rand() % 3)]);
            // x falls in -100..99, y in 0..19 and z in -299..0, negative being in front.
            node->viewPose.setTranslation({static_cast<float>(std::rand() % 200 - 100),
                                           static_cast<float>(std::rand() % 20), -static_cast<float>(std::rand() % 300)});
            nodes.push_back(node);
        }
    }
    ~Items()
    {
        for (Node* n : nodes)
            delete n;
        for (Material* m : materials)
            m->dropRef();
        for (Renderer* r : renderers)
            r->dropRef();
    }
    std::vector<Material*> materials;
    std::vector<Renderer*> renderers;
    std::vector<Node*> nodes;
};

void SortRenderItems(benchmark::State& state)
{
    Items items(static_cast<int>(state.range(0)));
    std::vector<Node*> work;
    work.reserve(items.nodes.size());
    for (auto _ : state) {
        // Refilled from the scattered list because the sorts work in place; without it later
        // iterations would time sorted input.
        work.assign(items.nodes.begin(), items.nodes.end());
        // Equal pointers must be adjacent, since std::unique only drops neighbouring repeats.
        std::sort(work.begin(), work.end(), std::less<Node*>());
        work.erase(std::unique(work.begin(), work.end()), work.end());
        std::sort(work.begin(), work.end(), compareRenderItems);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortRenderItems)->Arg(500)->Arg(2000)->Arg(8192)->Unit(benchmark::kMicrosecond);

void ControllerStep(benchmark::State& state)
{
    NoCull culler;
    SceneManager sm(&culler);
    for (int i = 0; i < state.range(0); ++i)
        sm.addNode(new Node(new Still));
    for (auto _ : state)
        sm.update();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ControllerStep)->Arg(1000)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
