#include "render/skybox.h"

#include <cmath>

#include "render/gl.h"
#include "render/textures.h"
#include "render/view.h"

namespace {

// Vertex signs and their cube-map directions: back, right, front, left, top. The
// ground hides the bottom. Texture y is the negated vertex y.
struct SkyVertex {
    float x, y, z;
};
constexpr SkyVertex FACES[5][4] = {
    {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
    {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}},
};

}  // namespace

Skybox::Skybox(const Pose* target_, Texture2D* texture_) : target(target_), texture(texture_) {}

Skybox::~Skybox()
{
    if (texture)
        TexHandler::release(texture);
}

void Skybox::draw()
{
    // Half size: just inside the far plane.
    const float t = 0.1f - frustumFar;
    const Vec3 centre = target ? target->translation() : Vec3();

    // The box centre's distance from the eye widens the far plane so that the box
    // stays whole when the camera is not at the centre.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    const Vec3 seen{mv[0] * centre.x + mv[4] * centre.y + mv[8] * centre.z + mv[12],
                    mv[1] * centre.x + mv[5] * centre.y + mv[9] * centre.z + mv[13],
                    mv[2] * centre.x + mv[6] * centre.y + mv[10] * centre.z + mv[14]};
    const float offset = seen.isFinite() ? seen.length() : 0.0f;
    const float far = std::sqrt(3 * t * t) + offset;

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glFrustum(frustumLeft, frustumRight, frustumBottom, frustumTop, 0.1, far);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(centre.x, centre.y, centre.z);

    // The sky never hides the scene: it leaves the depth buffer as it was.
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glColor4f(1, 1, 1, 1);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    if (texture) {
        glEnable(texture->target);
        glBindTexture(texture->target, texture->glId);
    }
    glBegin(GL_QUADS);
    for (const auto& face : FACES)
        for (const SkyVertex& v : face) {
            glTexCoord3f(v.x, -v.y, v.z);
            glVertex3f(v.x * t, v.y * t, v.z * t);
        }
    glEnd();
    glPopAttrib();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

Skybox* createSkybox(SceneManager* scene, const Pose* target)
{
    if (!scene)
        return nullptr;
    auto* sky = new Skybox(target, TexHandler::aquire("skybox"));
    scene->backgrounds.push_back(sky);
    return sky;
}
