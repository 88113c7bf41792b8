#pragma once
// The renderer of a node whose controller draws itself (particle emitters, particle
// systems, tyre tracks): begin keeps the view, draw hands it to the controller.

#include "core/math.h"
#include "render/node.h"
#include "render/renderer.h"

class ControllerRenderer : public Renderer {
public:
    void begin(const Pose& v, const Pose&) override { view = v; }
    void end() override {}

    Pose view;
};

// The variant for one controller kind C, which offers draw(const Pose& view). A node
// whose controller is of another kind draws nothing.
template <class C>
class ControllerRendererFor : public ControllerRenderer {
public:
    void draw(Node* node) override
    {
        if (!node)
            return;
        if (auto* c = dynamic_cast<C*>(node->controller))
            c->draw(view);
    }
};

// The camera's world pose for a view pose (its inverse); the controllers hand it to
// their particle renderers, whose glow and streak styles need the camera position.
inline Pose cameraOfView(const Pose& view)
{
    Pose camera;
    invertPose(camera, view);
    return camera;
}
