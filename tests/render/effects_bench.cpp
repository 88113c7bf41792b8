// Costs of the effects that run on the processor every frame or step: focusing the
// shadow map for one view, and laying tyre-track points.
#include <benchmark/benchmark.h>

#include "render/node.h"
#include "render/scene_manager.h"
#include "render/shadows.h"
#include "render/tyre_track.h"

namespace {

void BM_FocusShadowMap(benchmark::State& state)
{
    Pose camera;
    rotatePoseY(camera, 30);
    rotatePoseX(camera, -15);
    camera.setTranslation({10, 5, -20});
    Vec3 local[8], corners[8];
    frustumCorners(local);
    for (int i = 0; i < 8; ++i)
        corners[i] = camera.transform(local[i]);
    ShadowFocus focus;
    for (auto _ : state) {
        focusShadowMap(corners, camera, {-200, -50, -200}, {200, 100, 200}, focus);
        benchmark::DoNotOptimize(focus.texture.m[0]);
    }
}
BENCHMARK(BM_FocusShadowMap);

// A wheel sliding along a curve: one call per game step, a strip of about 600 steps.
void BM_TrackAddPoint(benchmark::State& state)
{
    for (auto _ : state) {
        auto* track = new TyreTrack(nullptr, nullptr, nullptr);
        Node node(track);
        TyreTrack::attach({}, track, &node);
        for (int i = 0; i < 600; ++i) {
            const float s = static_cast<float>(i) * 0.015f;
            track->addPoint({s, 0, s * s * 0.1f}, {0.2f, 0, -0.02f * s}, 0.5f + 0.3f * static_cast<float>(i % 7 == 0));
        }
        benchmark::DoNotOptimize(track->points.size());
    }
}
BENCHMARK(BM_TrackAddPoint);

}  // namespace

BENCHMARK_MAIN();
