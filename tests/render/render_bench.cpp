// Costs of building what start-up only registers: the noise volume, built the first
// time its texture is asked for, and reading the definition files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "render/mat_file.h"
#include "render/material.h"
#include "render/procedural.h"
#include "render/textures.h"

static void NoiseVolume64(benchmark::State& state)
{
    std::vector<unsigned char> out(64 * 64 * 64 * 4);
    std::srand(1);
    for (auto _ : state) {
        fillNoiseVolume(64, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(NoiseVolume64)->Unit(benchmark::kMillisecond);

static void ParseShippedDefinitions(benchmark::State& state)
{
    std::stringstream text;
    for (const char* path : {"data/textures.mat", "data/materials.mat"}) {
        std::ifstream f(path);
        text << f.rdbuf() << "\n";
    }
    const std::string all = text.str();
    for (auto _ : state) {
        std::istringstream in(all);
        benchmark::DoNotOptimize(parseMatFile(in));
        MaterialHandler::clear();
        TexHandler::clear();
        SurfHandler::clear();
    }
}
BENCHMARK(ParseShippedDefinitions)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
