#pragma once
// The sky: a cube-mapped box around the player's car, drawn behind everything else
// with a projection of its own that holds the whole box.

#include "core/math.h"
#include "render/scene_manager.h"

class Texture2D;

class Skybox : public BackgroundObject {
public:
    // target is not owned (the local car's body pose); texture is counted in the
    // texture registry and given back there by the destructor.
    Skybox(const Pose* target, Texture2D* texture);
    ~Skybox() override;
    Skybox(const Skybox&) = delete;
    Skybox& operator=(const Skybox&) = delete;

    // Expects the camera's view in the model-view matrix; leaves GL as it found it.
    void draw() override;

    const Pose* target = nullptr;
    Texture2D* texture = nullptr;
};

// The level's sky: a Skybox following target with the cube map "skybox" from the
// texture registry, appended to the scene's backgrounds. Null without a scene.
Skybox* createSkybox(SceneManager* scene, const Pose* target);
