/*
 * Turns a stream of texture and material records into generators and installs them in their
 * registries. parseMatFile reads a kind word and passes the stream on to readTexture or
 * readMaterial, which read key and value pairs until readWord returns an empty word. The readers
 * share one stream position, so a reader must consume its block's closing delimiter or the next
 * key is read from the wrong place. A material stores its textures by name, and the lookup waits
 * until its generator runs, so a texture record may come after the material that uses it.
 */
#include "render/mat_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "core/strings.h"
#include "core/trace.h"
#include "render/material.h"
#include "render/textures.h"

namespace {
// Consumes one character after any blanks, whatever it is; callers use it to step over a delimiter
// and ignore the result.
int nextNonBlank(std::istream& in)
{
    skipWhitespace(in);
    return in.get();
}

float readNumber(std::istream& in, float fallback)
{
    float v = fallback;
    readFloat(in, v);
    return v;
}

void applyWrap(const std::string& word, GLenum& wrap)
{
    if (word == "clamp")
        wrap = GL_CLAMP;
    else if (word == "repeat")
        wrap = GL_REPEAT;
    else if (word == "clampToEdge")
        wrap = GL_CLAMP_TO_EDGE;
}

// The first half of a word filters within a mipmap level, the second between levels:
// nearest_linear takes the nearest texel in two levels and blends them. An unknown word changes
// nothing.
void applyMinFilter(const std::string& word, GLenum& filter)
{
    static const struct {
        const char* word;
        GLenum filter;
    } table[] = {{"nearest", GL_NEAREST},
                 {"linear", GL_LINEAR},
                 {"nearest_nearest", GL_NEAREST_MIPMAP_NEAREST},
                 {"linear_nearest", GL_LINEAR_MIPMAP_NEAREST},
                 {"nearest_linear", GL_NEAREST_MIPMAP_LINEAR},
                 {"linear_linear", GL_LINEAR_MIPMAP_LINEAR}};
    for (const auto& e : table)
        if (word == e.word)
            filter = e.filter;
}

void applyMagFilter(const std::string& word, GLenum& filter)
{
    if (word == "nearest")
        filter = GL_NEAREST;
    else if (word == "linear")
        filter = GL_LINEAR;
}

bool readTexture(std::istream& in)
{
    std::string name;
    std::string images[6];  // +X ("File"), -X, +Y, -Y, +Z, -Z
    GLenum wrapS = GL_REPEAT, wrapT = GL_REPEAT, minFilter = GL_LINEAR, magFilter = GL_LINEAR;
    float anisotropy = 1;
    // The position here is the index into images. File and PosX share index 0, so the later one in
    // a record wins.
    static const char* const faceKeys[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

    nextNonBlank(in);
    while (true) {
        std::string key = readWord(in);
        if (key.empty())
            break;
        int face = -1;
        for (int i = 0; i < 6; ++i)
            if (key == faceKeys[i])
                face = i;
        if (key == "File")
            face = 0;
        if (key == "Name") {
            name = readDelimitedWord(in);
        } else if (face >= 0) {
            images[face] = readDelimitedWord(in);
        } else if (key == "Wrap") {
            nextNonBlank(in);
            applyWrap(readWord(in), wrapS);
            applyWrap(readWord(in), wrapT);
            nextNonBlank(in);
        } else if (key == "MinFilter") {
            applyMinFilter(readDelimitedWord(in), minFilter);
        } else if (key == "MaxFilter") {
            applyMagFilter(readDelimitedWord(in), magFilter);
        } else if (key == "Anisotropy") {
            anisotropy = readDelimitedFloat(in);
        } else {
            // The value of an unknown key is skipped as a block so that its contents are not taken
            // for keys.
            skipBlock(in);
        }
    }
    nextNonBlank(in);

    for (const std::string& image : images) {
        if (image.empty())
            continue;
        // The name becomes a path under data/.
        if (!isSafeRelativeName(image)) {
            TraceScope trace("parseMatFile() - bad image name");
            trace << image << std::endl;
            continue;
        }
        SurfHandler::install(image, new SurfLoader("data/" + image));
    }
    // Truncated; 1 or less is off. Bounded so that any number in the file converts.
    const int aniso = anisotropy >= 1.0f ? static_cast<int>(std::min(anisotropy, 1024.0f)) : 1;
    // A -X image alone makes this a cube map; the kind word is not passed in, so Tex2D and TexCube
    // records are treated alike. An anisotropy of 4.7 arrives as 4.
    Generator<Texture2D>* gen;
    if (!images[1].empty())
        gen = new TexCubeGen(images, wrapS, wrapT, minFilter, magFilter, aniso);
    else
        gen = new Tex2DGen(images[0], wrapS, wrapT, minFilter, magFilter, aniso);
    return TexHandler::install(name, gen);
}

struct UnitDef {
    std::string texture;
    int texGen = -1;  // -1 none given; 0 a mode word that names no generation
    Vec3 scale, offset;
};

void readTextureBlock(std::istream& in, UnitDef& unit)
{
    nextNonBlank(in);
    // Cleared first, so a repeated block for a unit replaces the earlier one instead of merging
    // with it.
    unit = UnitDef();
    unit.texture = readWord(in);
    while (true) {
        std::string sub = readWord(in);
        if (sub.empty())
            break;
        if (sub != "TexGen") {
            skipBlock(in);
            continue;
        }
        nextNonBlank(in);
        std::string mode = readWord(in);
        // Any other mode word gives TEXGEN_NONE, which readMaterial treats like no TexGen at all.
        unit.texGen = mode == "hmap" ? Material::TEXGEN_PLANAR
                                     : (mode == "cubemap" ? Material::TEXGEN_REFLECTION : Material::TEXGEN_NONE);
        while (true) {
            std::string k = readWord(in);
            if (k.empty())
                break;
            if (k == "Scale" || k == "Offset") {
                float v[4] = {0, 0, 0, 1};
                readVec4(in, v);
                (k == "Scale" ? unit.scale : unit.offset) = Vec3(v[0], v[1], v[2]);
            } else {
                skipBlock(in);
            }
        }
        nextNonBlank(in);
    }
    nextNonBlank(in);
}

// Values are gathered in locals because Light1 and TextureMix, which may come anywhere in the
// record, decide the class to build. Light1 wins if both are set.
bool readMaterial(std::istream& in)
{
    std::string name;
    bool light1 = false, textureMix = false, vertexColors = false;
    int blend = Material::BLEND_OPAQUE;
    float color[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    float shininess = 0;
    UnitDef units[Material::UNITS];

    nextNonBlank(in);
    while (true) {
        std::string key = readWord(in);
        if (key.empty())
            break;
        if (key == "Name") {
            name = readDelimitedWord(in);
        } else if (key == "Light1") {
            light1 = readDelimitedBool(in);
        } else if (key == "TextureMix") {
            textureMix = readDelimitedBool(in);
        } else if (key == "VertexColors") {
            vertexColors = readDelimitedBool(in);
        } else if (key == "Blend") {
            std::string w = readDelimitedWord(in);
            if (w == "true")
                blend = Material::BLEND_BLENDED;
            else if (w == "decal")
                blend = Material::BLEND_DECAL;
        } else if (key == "Color") {
            readVec4(in, color);
        } else if (key == "SpecularColor") {
            readVec4(in, specular);
        } else if (key == "Shininess") {
            shininess = readDelimitedFloat(in);
        } else if (key.size() == 4 && startsWith("Tex", key) && key[3] >= '0' && key[3] <= '7') {
            // Tex3 fills units[3], since '3' - '0' is 3. The digit test above keeps the index
            // within the 8 units; Tex8 is skipped as an unknown key.
            readTextureBlock(in, units[key[3] - '0']);
        } else {
            skipBlock(in);
        }
    }
    nextNonBlank(in);

    Material* proto;
    if (light1) {
        auto* lit = new LitMaterial(color[0], color[1], color[2], color[3]);
        std::copy(specular, specular + 4, lit->specular);
        // GL accepts shininess 0 to 128 only.
        lit->shininess = std::clamp(shininess, 0.0f, 128.0f);
        lit->lightCount = 1;
        lit->needs[2] = true;
        proto = lit;
    } else if (textureMix) {
        // The highest unit with a texture is mixed over the units below it.
        int mix = 0;
        // With textures on units 0 and 2 this ends at 2; with none it stays 0.
        for (int i = 0; i < Material::UNITS; ++i)
            if (!units[i].texture.empty())
                mix = i;
        proto = new TextureMixMaterial(color[0], color[1], color[2], color[3], mix);
    } else {
        proto = new Material(color[0], color[1], color[2], color[3]);
    }
    proto->blend = blend;
    proto->needs[3] = vertexColors;
    // The generator refers to proto and does not copy it, so the fields set below still reach the
    // clones it makes later.
    auto* gen = new MaterialGen(proto);
    for (int i = 0; i < Material::UNITS; ++i) {
        const UnitDef& u = units[i];
        if (u.texture.empty())
            continue;
        // -1 and TEXGEN_NONE both go to the else branch, where unit 2 requests attribute slot 10
        // and unit 7 slot 15, the last of the 16.
        if (u.texGen == Material::TEXGEN_PLANAR || u.texGen == Material::TEXGEN_REFLECTION) {
            proto->texGen[i] = u.texGen;
            proto->scale[i] = u.scale;
            proto->offset[i] = u.offset;
        } else {
            // No generation: the drawing supplies coordinates for this unit.
            proto->needs[8 + i] = true;
        }
        gen->textureNames[i] = u.texture;
    }
    return MaterialHandler::install(name, gen);
}
}  // namespace

void readVec4(std::istream& in, float out[4])
{
    nextNonBlank(in);
    out[0] = readNumber(in, out[0]);
    out[1] = readNumber(in, out[1]);
    out[2] = readNumber(in, out[2]);
    skipWhitespace(in);
    // peek leaves the character in the stream, so readNumber still sees the whole number. Anything
    // but a digit or a point counts as the closing delimiter, and a colour then keeps its default
    // alpha of 1.
    int c = in.peek();
    if (c != std::char_traits<char>::eof() && (isDigit(c) || c == '.'))
        out[3] = readNumber(in, out[3]);
    nextNonBlank(in);
}

MatFileCounts parseMatFile(std::istream& in)
{
    MatFileCounts counts;
    while (true) {
        std::string kind = readWord(in);
        if (kind.empty())
            break;
        if (kind == "Tex2D" || kind == "TexCube") {
            if (readTexture(in))
                ++counts.textures;
        } else if (kind == "Material") {
            if (readMaterial(in))
                ++counts.materials;
        }
    }
    return counts;
}

MatFileCounts readMatFile(const char* path)
{
    // A null path is replaced because building an ifstream from a null pointer is undefined.
    std::ifstream in(path ? path : "");
    if (!in)
        return {};
    return parseMatFile(in);
}
