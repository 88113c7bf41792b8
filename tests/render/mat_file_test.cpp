/*
 * Feeds short material texts to parseMatFile and checks which generators end up in the registries
 * and with which values. The largest test walks a table of title, text and check, and empties the
 * registries before each row so that a check sees just its own definitions. The lookups inspect
 * the installed generators directly and ask no registry to build a texture or material, so the
 * fixture opens no window. Smaller tests cover names that are already taken, the vector reader by
 * itself and a file that does not exist.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "core/byte_handler.h"
#include "render/mat_file.h"
#include "render/material.h"
#include "render/textures.h"
#include "tests/core/capture.h"

namespace {

void clearAll()
{
    // Materials go before the textures they use, and textures before the surfaces they are built
    // from.
    MaterialHandler::clear();
    TexHandler::clear();
    SurfHandler::clear();
}

template <class Gen, class H>
Gen* generatorOf(const std::string& name)
{
    // The index is negative for an unknown name. The cast below also gives null when the name
    // exists but its generator is of another kind, so a null result alone does not tell the two
    // apart.
    int i = H::find(name);
    if (i < 0)
        return nullptr;
    return dynamic_cast<Gen*>(H::tables().generators[static_cast<size_t>(i)]);
}

Tex2DGen* tex2D(const std::string& name) { return generatorOf<Tex2DGen, TexHandler>(name); }
TexCubeGen* texCube(const std::string& name) { return generatorOf<TexCubeGen, TexHandler>(name); }
MaterialGen* material(const std::string& name) { return generatorOf<MaterialGen, MaterialHandler>(name); }
std::string surfPath(const std::string& name)
{
    auto* g = generatorOf<SurfLoader, SurfHandler>(name);
    // The placeholder text turns a missing loader into a readable mismatch instead of a null
    // access.
    return g ? g->path : "(none)";
}

// One row of the table. The check runs after the text is parsed, and a failed ASSERT in it leaves
// just that function, so the later rows still run.
struct Snippet {
    const char* what;
    const char* text;
    std::function<void()> check;
};

class MatFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearAll();
        // A static counter that moves on as materials are made; setting it back keeps a test
        // independent of those run before it.
        Material::nextSortId = 90;
    }
    void TearDown() override { clearAll(); }
};

TEST_F(MatFileTest, Snippets)
{
    const Snippet snippets[] = {
        {"a 2D texture with every key",
         "Tex2D { Name = rocks ; File = tex/rocks.png ; Wrap = clampToEdge repeat ; MinFilter = linear_linear ;"
         " MaxFilter = nearest ; Anisotropy = 4.9 ; }",
         [] {
             Tex2DGen* g = tex2D("rocks");
             ASSERT_NE(g, nullptr);
             // Asking for the same name as a cube map gives null, which shows that the record
             // became the 2D kind.
             EXPECT_EQ(texCube("rocks"), nullptr);
             EXPECT_EQ(g->surfaceName, "tex/rocks.png");
             EXPECT_EQ(g->wrapS, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
             EXPECT_EQ(g->wrapT, static_cast<GLenum>(GL_REPEAT));
             EXPECT_EQ(g->minFilter, static_cast<GLenum>(GL_LINEAR_MIPMAP_LINEAR));
             EXPECT_EQ(g->magFilter, static_cast<GLenum>(GL_NEAREST));
             // The fraction is dropped, not rounded: 4.9 becomes 4.
             EXPECT_EQ(g->anisotropy, 4);
             // The loader is registered under the name as written in the text; just its path gets
             // the data/ prefix.
             EXPECT_EQ(surfPath("tex/rocks.png"), "data/tex/rocks.png");
         }},
        {"defaults, and words that name nothing leave them",
         "Tex2D { Name = plain ; File = a.png ; Wrap = clamp sideways ; MinFilter = blurry ; Anisotropy = -3 ; }",
         [] {
             Tex2DGen* g = tex2D("plain");
             ASSERT_NE(g, nullptr);
             EXPECT_EQ(g->wrapS, static_cast<GLenum>(GL_CLAMP));
             // Each Wrap word is judged by itself: clamp is known and sets S, while sideways is
             // not and leaves T at its default.
             EXPECT_EQ(g->wrapT, static_cast<GLenum>(GL_REPEAT));
             EXPECT_EQ(g->minFilter, static_cast<GLenum>(GL_LINEAR));
             EXPECT_EQ(g->magFilter, static_cast<GLenum>(GL_LINEAR));
             // The value -3 does not get through; the result is 1, which stands for no anisotropy.
             EXPECT_EQ(g->anisotropy, 1);
         }},
        {"a cube map from the faces, whatever the record's word",
         "Tex2D { Name = sky ; PosX = s/px.png ; NegX = s/nx.png ; PosY = s/py.png ; NegY = s/ny.png ;"
         " PosZ = s/pz.png ; NegZ = s/nz.png ; Wrap = clampToEdge clampToEdge ; }",
         [] {
             TexCubeGen* g = texCube("sky");
             ASSERT_NE(g, nullptr);
             // PosX takes the place of the plain texture's surface name, and the other five go
             // into faces, with NegX at index 0 and NegZ at index 4.
             EXPECT_EQ(g->surfaceName, "s/px.png");
             EXPECT_EQ(g->faces[0], "s/nx.png");
             EXPECT_EQ(g->faces[4], "s/nz.png");
             EXPECT_EQ(g->wrapS, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
             // One image loader for each of the six faces.
             EXPECT_EQ(SurfHandler::count(), 6);
             EXPECT_EQ(surfPath("s/ny.png"), "data/s/ny.png");
         }},
        {"File and NegX alone: a cube with four empty faces",
         "TexCube { Name = half ; File = f.png ; NegX = g.png ; }",
         [] {
             TexCubeGen* g = texCube("half");
             ASSERT_NE(g, nullptr);
             // With no PosX in the record, File supplies that face.
             EXPECT_EQ(g->surfaceName, "f.png");
             EXPECT_EQ(g->faces[0], "g.png");
             EXPECT_EQ(g->faces[1], "");
             // Just the two names given get loaders; the empty faces add none.
             EXPECT_EQ(SurfHandler::count(), 2);
         }},
        {"an unknown key with a block is skipped; a repeated key keeps its last value",
         "Tex2D { Name = first ; Comment { anything { nested } here } File = a.png ; Name = second ; }",
         [] {
             // The record is installed under the last Name it held, so the earlier one never
             // reaches the registry. Skipping Comment has to match the nested braces, or File
             // would be lost.
             EXPECT_EQ(tex2D("first"), nullptr);
             ASSERT_NE(tex2D("second"), nullptr);
             EXPECT_EQ(tex2D("second")->surfaceName, "a.png");
         }},
        {"a name that would leave data/ gets no image loader",
         "Tex2D { Name = evil ; File = ../../etc/passwd ; } Tex2D { Name = abs ; File = /etc/passwd ; }",
         [] {
             // The texture itself is still installed. Just its image loader is withheld, and the
             // count of 0 covers both the path that climbs upward and the absolute one.
             EXPECT_NE(tex2D("evil"), nullptr);
             EXPECT_EQ(SurfHandler::count(), 0);
         }},
        {"a lit material",
         "Material { Name = paint ; Light1 = true ; TextureMix = true ; Color = 1 0.5 0.25 ;"
         " SpecularColor = 0.5 0.5 0.5 0.5 ; Shininess = 30 ; Blend = decal ; VertexColors = true ; }",
         [] {
             MaterialGen* g = material("paint");
             ASSERT_NE(g, nullptr);
             // Both Light1 and TextureMix are set here, and the lit kind wins.
             auto* m = dynamic_cast<LitMaterial*>(g->prototype);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->color[1], 0.5f);
             EXPECT_EQ(m->color[3], 1.0f);  // three values keep alpha 1
             EXPECT_EQ(m->specular[3], 0.5f);
             EXPECT_EQ(m->shininess, 30.0f);
             EXPECT_EQ(m->lightCount, 1);
             EXPECT_TRUE(m->needs[2]);
             EXPECT_TRUE(m->needs[3]);
             EXPECT_EQ(m->blend, Material::BLEND_DECAL);
         }},
        {"texture units with and without generation",
         "Material { Name = ground ; Tex0 = grass ; Tex1 = detail TexGen ( hmap Scale ( 0.1 0.1 0.1 )"
         " Offset ( 0.5 0 0.25 ) ) ; Tex2 = chrome TexGen ( cubemap ) ; }",
         [] {
             MaterialGen* g = material("ground");
             ASSERT_NE(g, nullptr);
             Material* m = g->prototype;
             // The exact type is compared because a dynamic_cast to Material would also accept the
             // lit and mixing kinds.
             EXPECT_EQ(typeid(*m), typeid(Material));
             // Entry 8 + u of needs asks for texture coordinates for unit u. Unit 0 has a texture
             // without generation and needs them; units 1 and 2 generate theirs, so entries 9 and
             // 10 stay false.
             EXPECT_TRUE(m->needs[8]);
             EXPECT_FALSE(m->needs[9]);
             EXPECT_FALSE(m->needs[10]);
             EXPECT_EQ(m->texGen[0], Material::TEXGEN_NONE);
             EXPECT_EQ(m->texGen[1], Material::TEXGEN_PLANAR);
             EXPECT_EQ(m->scale[1], Vec3(0.1f, 0.1f, 0.1f));
             EXPECT_EQ(m->offset[1], Vec3(0.5f, 0, 0.25f));
             EXPECT_EQ(m->texGen[2], Material::TEXGEN_REFLECTION);
             EXPECT_EQ(g->textureNames[0], "grass");
             EXPECT_EQ(g->textureNames[1], "detail");
             EXPECT_EQ(g->textureNames[2], "chrome");
             EXPECT_EQ(g->textureNames[3], "");
             for (int i = 0; i < 8; ++i)
                 EXPECT_EQ(m->textures[i], nullptr);  // nothing drawable is made
         }},
        {"a generation word that names none still needs coordinates; unknown sub-keys are skipped",
         "Material { Name = odd ; Tex1 = a TexGen ( sphere Jitter { 1 } ) Filter { x } ; }",
         [] {
             MaterialGen* g = material("odd");
             ASSERT_NE(g, nullptr);
             EXPECT_EQ(g->prototype->texGen[1], Material::TEXGEN_NONE);
             // Entry 9 is 8 + unit 1. The unknown Jitter and Filter blocks cost nothing else: the
             // texture name below still arrives.
             EXPECT_TRUE(g->prototype->needs[9]);
             EXPECT_EQ(g->textureNames[1], "a");
         }},
        {"a texture mix material mixes its highest textured unit",
         "Material { Name = mix ; TextureMix = true ; Tex1 = sand ; Tex2 = rock ; Blend = true ; }",
         [] {
             MaterialGen* g = material("mix");
             ASSERT_NE(g, nullptr);
             auto* m = dynamic_cast<TextureMixMaterial*>(g->prototype);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->mixUnit, 2);
             // Blend = true selects ordinary blending, while the word decal in the lit row selects
             // the decal mode.
             EXPECT_EQ(m->blend, Material::BLEND_BLENDED);
         }},
        {"keys of Tex and a digit above 7 or longer are unknown keys",
         "Material { Name = units ; Tex8 { a } Texture { b } Tex7 = last ; }",
         [] {
             MaterialGen* g = material("units");
             ASSERT_NE(g, nullptr);
             // Tex8 and Texture carry blocks, so skipping them ends at their own braces and
             // reading goes on with Tex7.
             EXPECT_EQ(g->textureNames[7], "last");
             EXPECT_TRUE(g->prototype->needs[15]);
         }},
        {"top-level words are passed over; a record of another kind ends the file",
         "junk words Material { Name = before ; } Shader { Name = x ; } Material { Name = after ; }",
         [] {
             // Records completed before the stop stay installed; stopping undoes nothing.
             EXPECT_NE(material("before"), nullptr);
             EXPECT_EQ(material("after"), nullptr);
             EXPECT_EQ(MaterialHandler::count(), 1);
         }},
        {"a comment line ends the file",
         "Material { Name = a ; }\n# a comment\nMaterial { Name = b ; }",
         [] {
             EXPECT_NE(material("a"), nullptr);
             EXPECT_EQ(material("b"), nullptr);
         }},
        {"a word glued to its delimiter swallows it and shifts the reading",
         "Material { Name = glued; Color = 0 0 0 ; } Material { Name = next ; }",
         [] {
             // "olor" is an unknown key whose skipped block ends at the record's brace;
             // the record's closing character is then the next record's first letter.
             ASSERT_NE(material("glued;"), nullptr);
             // Still the default of 1 and not the 0 in the text, because Color was never
             // recognised as a key.
             EXPECT_EQ(material("glued;")->prototype->color[0], 1.0f);
             EXPECT_EQ(material("next"), nullptr);
         }},
        {"a bad number ends the reading",
         "Material { Name = n ; Shininess = lots ; } Material { Name = m ; }",
         [] {
             // Just the following record is checked; what becomes of the one with the bad number
             // is left open here.
             EXPECT_EQ(material("m"), nullptr);
         }},
        {"an unterminated record is read to the end",
         "Material { Name = open ; Color = 0.5 0.5 0.5",
         [] {
             // Reaching the end of the text closes the record, so it is installed with the values
             // read so far.
             MaterialGen* g = material("open");
             ASSERT_NE(g, nullptr);
             EXPECT_EQ(g->prototype->color[0], 0.5f);
         }},
        {"an empty file", "", [] { EXPECT_EQ(MaterialHandler::count() + TexHandler::count(), 0); }},
        {"an unknown key with a simple value swallows the rest of the record",
         "Material { Name = x ; Glow = 2 ; Blend = true ; } Material { Name = y ; }",
         [] {
             ASSERT_NE(material("x"), nullptr);
             // Skipping an unknown key looks for a block. Glow has none, so the skip runs on past
             // Blend, which keeps its opaque default.
             EXPECT_EQ(material("x")->prototype->blend, Material::BLEND_OPAQUE);
         }},
    };
    for (const auto& s : snippets) {
        // Adds the row's title to any failure message, since all rows share the same loop.
        SCOPED_TRACE(s.what);
        clearAll();
        std::istringstream in(s.text);
        // Made anew for each row, before parsing, so that trace output from the parser is caught
        // here.
        CaptureTrace capture;
        parseMatFile(in);
        s.check();
    }
}

TEST_F(MatFileTest, TakenNamesKeepTheFirstDefinition)
{
    std::istringstream in(
        "Tex2D { Name = t ; File = a.png ; } Tex2D { Name = t ; File = b.png ; }"
        " Tex2D { Name = u ; File = a.png ; }"
        " Material { Name = m ; Color = 1 0 0 ; } Material { Name = m ; Color = 0 1 0 ; }");
    CaptureTrace capture;
    MatFileCounts counts = parseMatFile(in);
    // Counts what was installed, not what was read: t and u make 2, and the second t is refused.
    // In the same way the two records named m count as 1.
    EXPECT_EQ(counts.textures, 2);
    EXPECT_EQ(counts.materials, 1);
    EXPECT_EQ(tex2D("t")->surfaceName, "a.png");
    EXPECT_EQ(material("m")->prototype->color[0], 1.0f);
    // Three refusals in the order of the text: the second t, the image a.png that u shares with t,
    // and the second m. The image is reported as taken even though u itself is installed.
    EXPECT_EQ(capture.text(),
              "TexHandler::install(bg) - taken name: entering function\n"
              "TexHandler::install(bg) - taken name: t\n"
              "TexHandler::install(bg) - taken name: leaving function\n"
              "SurfHandler::install(bg) - taken name: entering function\n"
              "SurfHandler::install(bg) - taken name: a.png\n"
              "SurfHandler::install(bg) - taken name: leaving function\n"
              "MaterialHandler::install(bg) - taken name: entering function\n"
              "MaterialHandler::install(bg) - taken name: m\n"
              "MaterialHandler::install(bg) - taken name: leaving function\n");
}

TEST_F(MatFileTest, ReadVec4KeepsTheFourthValueUnlessGiven)
{
    // Each case gives the text, the four values expected afterwards and what must be left unread.
    // A fourth value of 9 means that the reader did not touch it.
    struct Case {
        const char* text;
        float want[4];
        // One delimiter is consumed but not the space behind it, so "= 1 2 3 4; x" leaves " x".
        const char* rest;
    } cases[] = {
        {"= 0.1 0.2 0.3 ; x", {0.1f, 0.2f, 0.3f, 9}, " x"},
        {"( 1 2 3 .5 ) x", {1, 2, 3, 0.5f}, " x"},
        {"= 1 2 3 4; x", {1, 2, 3, 4}, " x"},
        {"= 1 2 3 -4 ; x", {1, 2, 3, 9}, "4 ; x"},  // "-" is taken for the delimiter
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        // Filled with 9, which occurs in none of the texts, so an untouched entry can be told from
        // one that was read.
        float v[4] = {9, 9, 9, 9};
        readVec4(in, v);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], c.want[i]) << c.text << " " << i;
        std::string rest;
        // The texts hold no line break, so this fetches everything the reader left.
        std::getline(in, rest);
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST_F(MatFileTest, MissingFileDefinesNothing)
{
    // No such file exists. The reader answers with zero counts, and nothing is installed.
    MatFileCounts counts = readMatFile("data/no-such-file.mat");
    EXPECT_EQ(counts.textures + counts.materials, 0);
    EXPECT_EQ(MaterialHandler::count(), 0);
}

}  // namespace
