// The texture and material definition reader on an untrusted ".mat" text (servers send
// maps with their own). It only installs generators, so nothing is drawn here; what it
// installs is safe to build from: every image name stays inside data/, filters and wrap
// modes are GL's own values, anisotropy is 1 to 1024, colours, scales and offsets are
// finite, shininess is what GL takes (0 to 128), and the counts it returns are the
// entries it made.

#include <cmath>
#include <sstream>
#include <string>

#include "core/strings.h"
#include "render/mat_file.h"
#include "render/material.h"
#include "render/textures.h"
#include "tests/fuzz/fuzz.h"

namespace {

void clearAll()
{
    TexHandler::clear();
    SurfHandler::clear();
    MaterialHandler::clear();
}

// A texture's image is a registry name; only a safe one may have become a path.
void checkImage(const std::string& name)
{
    FUZZ_CHECK(name.empty() || isSafeRelativeName(name) || SurfHandler::find(name) < 0);
}

bool isOneOf(GLenum v, std::initializer_list<GLenum> list)
{
    for (GLenum x : list)
        if (v == x)
            return true;
    return false;
}

void checkFinite4(const float v[4])
{
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(std::isfinite(v[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    clearAll();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const MatFileCounts counts = parseMatFile(in);
    FUZZ_CHECK(counts.textures == TexHandler::count());
    FUZZ_CHECK(counts.materials == MaterialHandler::count());

    for (std::size_t i = 0; i < SurfHandler::size(); ++i) {
        const auto* loader = dynamic_cast<const SurfLoader*>(SurfHandler::tables().generators[i]);
        FUZZ_CHECK(loader);
        const std::string& name = SurfHandler::tables().names[i];
        FUZZ_CHECK(isSafeRelativeName(name) && loader->path == "data/" + name);
    }
    for (auto* g : TexHandler::tables().generators) {
        const auto* gen = dynamic_cast<const Tex2DGen*>(g);
        FUZZ_CHECK(gen);
        checkImage(gen->surfaceName);
        if (const auto* cube = dynamic_cast<const TexCubeGen*>(g))
            for (const std::string& face : cube->faces)
                checkImage(face);
        FUZZ_CHECK(gen->anisotropy >= 1 && gen->anisotropy <= 1024);
        FUZZ_CHECK(isOneOf(gen->wrapS, {GL_CLAMP, GL_REPEAT, GL_CLAMP_TO_EDGE}));
        FUZZ_CHECK(isOneOf(gen->wrapT, {GL_CLAMP, GL_REPEAT, GL_CLAMP_TO_EDGE}));
        FUZZ_CHECK(isOneOf(gen->magFilter, {GL_NEAREST, GL_LINEAR}));
        FUZZ_CHECK(isOneOf(gen->minFilter, {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                            GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR}));
    }
    for (auto* g : MaterialHandler::tables().generators) {
        const auto* gen = dynamic_cast<const MaterialGen*>(g);
        FUZZ_CHECK(gen && gen->prototype);
        const Material& m = *gen->prototype;
        checkFinite4(m.color);
        FUZZ_CHECK(m.blend == Material::BLEND_OPAQUE || m.blend == Material::BLEND_DECAL ||
                   m.blend == Material::BLEND_BLENDED);
        for (int u = 0; u < Material::UNITS; ++u) {
            FUZZ_CHECK(m.texGen[u] >= Material::TEXGEN_NONE && m.texGen[u] <= Material::TEXGEN_REFLECTION);
            FUZZ_CHECK(m.scale[u].isFinite() && m.offset[u].isFinite());
            FUZZ_CHECK(gen->textureNames[u].size() <= MAX_WORD_LENGTH);
        }
        if (const auto* lit = dynamic_cast<const LitMaterial*>(&m)) {
            checkFinite4(lit->specular);
            FUZZ_CHECK(lit->shininess >= 0 && lit->shininess <= 128);
        }
        if (const auto* mix = dynamic_cast<const TextureMixMaterial*>(&m))
            FUZZ_CHECK(mix->mixUnit >= 0 && mix->mixUnit < Material::UNITS);
    }
    clearAll();
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    seeds.addFiles(sourceDir() + "/data", ".mat");
    seeds.add(std::string_view(
        "Tex2D { Name = rock ; File = tex/rock.png ; Wrap { clamp repeat } ; MinFilter = linear_linear ;"
        " MaxFilter = nearest ; Anisotropy = 8 ; }\n"
        "TexCube { Name = sky ; PosX = a.png ; NegX = b.png ; PosY = c.png ; NegY = d.png ; PosZ = e.png ;"
        " NegZ = f.png ; }\n"
        "Material { Name = lit ; Light1 = true ; Color { 1 0.5 0.25 1 } ; SpecularColor { 1 1 1 } ;"
        " Shininess = 200 ; Tex1 { rock TexGen { hmap Scale { 0.1 0.1 0.1 } Offset { 0 0 0 } } } }\n"
        "Material { Name = mix ; TextureMix = true ; VertexColors = true ; Blend = decal ; Tex1 { rock } Tex2 { sky } }\n"));
}
