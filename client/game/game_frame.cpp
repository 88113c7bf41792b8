/*
 * Runs one game step in update and draws one frame in render. A step goes from the keys through a
 * due level change, the GUI and the received packets to the world, then aims the turret, places
 * the camera and sends the position. The order matters: the turret gets its targets before the aim
 * points are found, and those are projected with the camera already in its final place. render
 * reads what the step left behind, such as the camera pose and crossHairPoints, and draws the
 * scene first and the overlays over it.
 */
#include <GL/glew.h>

#include <cmath>

#include "audio/al.h"
#include "client/game/camera_rays.h"
#include "engine/engine.h"
#include "client/game/game.h"
#include "client/game/game_world.h"
#include "client/gui/game_gui.h"
#include "client/net/net_client.h"
#include "client/net/packet_handler.h"
#include "objects/car.h"
#include "objects/debug_overlay.h"
#include "objects/turret.h"
#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "render/scene_manager.h"
#include "render/texture.h"
#include "render/view.h"

namespace Game {

// Set by L in game mode; cleared by Escape, by a second L or by a level change.
bool loadoutRequested = false;
// A mark whose point cannot be projected keeps its place from the step before.
float crossHairPoints[2][2] = {{0, 0}, {0, 0}};

uint32_t cameraRayMask()
{
    // Built at each call, because createPhysics can change the group numbers.
    return groupMaskWithout({groups[GROUP_DYNAMIC_NO_STATIC], groups[GROUP_EXPLOSION], groups[GROUP_AUX_OBJECTS],
                             groups[GROUP_MY_AUX_OBJECTS], groups[GROUP_SPECIAL_PARTICLES], groups[GROUP_DYNAMIC],
                             groups[GROUP_MY_CAR], groups[GROUP_NC]});
}

uint32_t aimRayMask()
{
    // Unlike the camera mask this keeps dynamic, dynamicNoStatic and explosion, so aim rays stop
    // at shapes the camera looks past.
    return groupMaskWithout({groups[GROUP_AUX_OBJECTS], groups[GROUP_MY_AUX_OBJECTS], groups[GROUP_SPECIAL_PARTICLES],
                             groups[GROUP_MY_CAR], groups[GROUP_NC]});
}

namespace {

// SDL key codes of the game's own keys.
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_TAB = 9;
constexpr int KEY_ENTER = 13;
constexpr int KEY_B = 98;
constexpr int KEY_L = 108;
constexpr int KEY_Z = 122;
constexpr int KEY_LEFT_ALT = 308;

// Pressed and not yet consumed: consumes it.
bool takePress(int key)
{
    // Consuming the press makes it act once, although a key may stay down over many steps.
    if (!Engine::wasKeyPressed(key))
        return false;
    Engine::consumeKeyPress(key);
    return true;
}

void handleKeys()
{
    GameWorld* w = world;
    if (takePress(KEY_ESCAPE)) {
        // The mode is remembered before it is toggled, since the controls are cleared just when
        // leaving the game and not when returning to it.
        const bool wasGame = Engine::gameInput;
        Engine::setInputMode(!wasGame);
        loadoutRequested = false;
        if (w)
            w->loadoutOpen = false;
        if (wasGame && w && w->localCar)
            w->localCar->clearDrivingControls();  // so that it does not keep driving
    }
    // The list shows as long as Tab is held, and its time text is refreshed in each of those
    // steps.
    if (Engine::gameInput && Engine::isKeyDown(KEY_TAB)) {
        showFragList = true;
        GameGUI::setWindowTextUtf8(NetClient::timeLeftText(), "FragList/TimeField");
    } else {
        showFragList = false;
    }
    // Alt is tested first, so a B pressed without it is not consumed.
    if (Engine::isKeyDown(KEY_LEFT_ALT) && takePress(KEY_B))
        guiVisible = !guiVisible;
}

void changeLevelWhenDue()
{
    GameWorld* w = world;
    if (!w || !w->levelChangeDue)
        return;
    // Comes before changeLevel: it unloads the old level, replaces the physics world and gives the
    // new one to w, and the pending level is then loaded into that.
    createPhysics();
    w->changeLevel(w->pendingLevel);
    // Online the car is built when the player spawns.
    if (!NetClient::isConnected())
        w->buildLocalCar(w->carFile);
    w->levelChangeDue = false;
    loadoutRequested = false;
}

void handleModeKeys()
{
    GameWorld* w = world;
    if (Engine::gameInput) {
        chatRequested = false;
        if (Engine::wasKeyPressed(KEY_ENTER)) {  // the GUI consumes it
            chatRequested = true;
            Engine::setInputMode(false);
        }
        // The chat test keeps an l typed into a message from opening the panel.
        if (!chatActive && takePress(KEY_L)) {
            Engine::setInputMode(false);
            if (w) {
                w->loadoutConfirmed = false;
                if (w->localCar)
                    w->localCar->clearDrivingControls();
            }
            loadoutRequested = true;
        }
        // Holding Z frees the cursor. cursorWhileHeld records that Z left the game mode, so that
        // letting go of Z returns to it, but not when Enter, L or Escape left it.
        if (!chatActive && Engine::isKeyDown(KEY_Z)) {
            Engine::setInputMode(false);
            cursorWhileHeld = true;
        }
    } else if (!Engine::isKeyDown(KEY_Z) && cursorWhileHeld) {
        Engine::setInputMode(true);
        cursorWhileHeld = false;
    } else if (!chatActive && takePress(KEY_L)) {
        // The press is already consumed here, even when no panel was opened with L and nothing is
        // closed.
        if (loadoutRequested) {
            Engine::setInputMode(true);
            loadoutRequested = false;
            if (w)
                w->loadoutOpen = false;
        }
    }
}

void aimTurret(GameWorld& w, Car* car)
{
    if (!car || !car->turret || !car->bodyNode)
        return;
    Turret& turret = *car->turret;
    // Measured along the yaw target still in force from before; the camera's pitch is taken
    // relative to this slope.
    w.turretBasePitch = turretBasePitch(car->bodyNode->currentPose, turret.targetYaw);
    // A dead car, a broken turret or a missing chase camera keeps the old targets.
    float yaw = turret.targetYaw;
    float pitch = turret.targetPitch;
    if (!car->dead && !turret.broken && w.chaseCamera) {
        const ChaseCamera& cam = *w.chaseCamera;
        // angles[1] is the yaw and angles[0] the pitch. Heading 90, camera yaw 10 and car heading
        // 80 give a turret yaw of 20.
        const CameraAim aim = turretAimFromCamera(cam.heading, cam.targetHeading, cam.angles[1], cam.angles[0],
                                                  w.turretBasePitch);
        yaw = aim.yaw;
        pitch = aim.pitch;
    }
    // The camera's pitch is limited already; this second limit covers the kept target, including a
    // NaN.
    turret.setTargets(yaw, limitTurretPitch(pitch));
}

// Pulls the camera in front of what blocks its view of the car, then finds the aim points.
void placeCameraAndAim(GameWorld& w, const Car* car)
{
    if (!car || !car->bodyActor || !w.physics || !w.physics->scene || !w.sceneManager || !w.sceneManager->camera)
        return;
    const phys::Scene& scene = *w.physics->scene;
    Node* camera = w.sceneManager->camera;

    const Turret* turret = car->turret;
    const Pose body = poseFromNx(car->bodyActor->getGlobalPose());
    // The pivot is carried into the world with the body, then raised along the world's y by the
    // camera's offset.
    Vec3 pivot = body.transform(car->turretPivot);
    if (w.chaseCamera)
        pivot.y += w.chaseCamera->offset.y;
    Vec3 d = camera->currentPose.translation() - pivot;
    const float length = d.length();
    // A camera on the pivot gives no direction to divide out, so it stays where it is.
    if (length > 1e-6f && std::isfinite(length)) {
        d = d / length;
        const bool wholeTurret = turret && !turret->broken && turret->base;
        // The ring of rays lies in the turret base's frame while the turret is whole, otherwise in
        // the body node's, or in the body actor's when there is no node.
        const Pose frame = wholeTurret ? poseFromNx(turret->base->getGlobalPose())
                                       : (car->bodyNode ? car->bodyNode->currentPose : body);
        const float distance = cameraDistance(nearestCameraHit(scene, pivot, frame, d, length, cameraRayMask()));
        // With the camera 6 away and a wall at 4 it goes to 3.8; with a free view it goes to 5.8,
        // as the gap is taken off there too.
        camera->currentPose.setTranslation(pivot + d * distance);
    }

    if (!turret || turret->broken || !turret->gun)
        return;
    const Pose gun = poseFromNx(turret->gun->getGlobalPose());
    Pose told = body;
    // Yaw before pitch: the other order would turn the yaw about an axis already tilted.
    rotatePoseY(told, turret->targetYaw);
    rotatePoseX(told, turret->targetPitch);
    const Vec3 origin = gun.translation();
    // Both rays start at the gun, so the two marks meet once the gun has reached the direction it
    // was told.
    const Vec3 dirs[2] = {-gun.axis(2), -told.axis(2)};
    // The frustum's z values are negative, hence the minus: a far plane at -1000 gives a reach of
    // 750.
    const float reach = 0.75f * -frustumFar;
    const uint32_t mask = aimRayMask();
    for (int i = 0; i < 2; ++i)
        projectToNearPlane(camera->currentPose, aimPoint(scene, origin, dirs[i], reach, mask), frustumNear,
                           crossHairPoints[i]);
}

}  // namespace

void update()
{
    DebugOverlay::clearArrows();
    handleKeys();
    changeLevelWhenDue();
    handleModeKeys();
    // Runs after the key handlers so that the GUI sees the input mode they have just set.
    GameGUI::update(Engine::gameInput, loadoutRequested || (world && world->loadoutOpen));

    GameWorld* w = world;
    if (w) {
        // A dead car's input flag is left as it is.
        if (Car* own = w->localCar; own && !own->dead)
            own->inputEnabled = Engine::gameInput;
    }
    // Received packets are handled before the world's update, so this step already works with
    // them.
    if (Game::packetHandler)
        Game::packetHandler->processQueues();
    if (w) {
        w->update();
        aimTurret(*w, w->localCar);
        placeCameraAndAim(*w, w->localCar);
    }
    // Sent after the world's update, so that it follows this step's changes.
    if (Game::packetHandler)
        Game::packetHandler->sendPosition();
    AL::calc();
}

namespace {

void drawZoomOverlay()
{
    if (!zoomCrossHair || Engine::height <= 0)
        return;
    // Half the texture width to show, so that the sight keeps its shape at the window's aspect.
    // 1024x768 gives 0.417, so u runs from 0.083 to 0.917; 16:10 gives 0.5, the whole width.
    const float c = static_cast<float>(Engine::width) / static_cast<float>(Engine::height) * 0.625f * 0.5f;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // With no view transform the frustum's corners on the near plane fill the window exactly.
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    zoomCrossHair->apply();
    glBegin(GL_POLYGON);
    glTexCoord2f(0.5f + c, 1);
    glVertex3f(frustumRight, frustumTop, frustumNear);
    glTexCoord2f(0.5f - c, 1);
    glVertex3f(frustumLeft, frustumTop, frustumNear);
    glTexCoord2f(0.5f - c, 0);
    glVertex3f(frustumLeft, frustumBottom, frustumNear);
    glTexCoord2f(0.5f + c, 0);
    glVertex3f(frustumRight, frustumBottom, frustumNear);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

void drawAimMarks()
{
    if (Engine::width <= 0 || Engine::height <= 0)
        return;
    // frustumRight stands for half the window, so this is 8 pixels: 1/64 of it at a width of 1024.
    // Each mark is thus 16 pixels across.
    const float hx = frustumRight * 16.0f / static_cast<float>(Engine::width);
    const float hy = frustumTop * 16.0f / static_cast<float>(Engine::height);
    // Slightly beyond the near plane, so that rounding does not clip the marks away.
    const float z = frustumNear - 0.001f;
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 0.8f);
    for (int i = 0; i < 2; ++i) {
        // A missing texture drops its own mark and leaves the other.
        if (!crossHairs[i])
            continue;
        crossHairs[i]->apply();
        const float x = crossHairPoints[i][0], y = crossHairPoints[i][1];
        glBegin(GL_QUADS);
        glTexCoord2f(1, 0);
        glVertex3f(x + hx, y + hy, z);
        glTexCoord2f(0, 0);
        glVertex3f(x - hx, y + hy, z);
        glTexCoord2f(0, 1);
        glVertex3f(x - hx, y - hy, z);
        glTexCoord2f(1, 1);
        glVertex3f(x + hx, y - hy, z);
        glEnd();
    }
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // Resets the colour, or the marks' alpha of 0.8 would carry over into later drawing.
    glColor4f(1, 1, 1, 1);
}

}  // namespace

void render(float alpha)
{
    GameWorld* w = world;
    // Without a level nothing is drawn: the last picture (the loading screen) stays.
    if (!w || !w->sceneManager)
        return;
    if (w->sceneManager->backgrounds.empty()) {
        // Nothing covers the sky: the fog colour does, instead of the last frame.
        glClearColor(w->fogColor[0], w->fogColor[1], w->fogColor[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(0, 0, 0, 1);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);  // the sky covers the whole frame
    }
    glMatrixMode(GL_MODELVIEW);
    // The fog is ended before the overlays, so that it does not tint them.
    beginSceneFog(w->fogColor, w->fogStart);
    w->sceneManager->render(alpha);
    endSceneFog();

    // Does not depend on guiVisible: the zoom sight stays when the GUI is hidden.
    if (w->zoomIndex < -1)
        drawZoomOverlay();
    DebugOverlay::draw();
    if (guiVisible) {
        glLoadIdentity();
        GameGUI::render();
    }
    const Car* car = w->localCar;
    // The marks need a living car with a whole turret and the chase camera looking ahead; in other
    // cases the stored points may be stale.
    if (guiVisible && Engine::gameInput && car && car->turret && !car->turret->broken && car->zoomLevels == 0 &&
        !car->dead && w->chaseCamera && !w->chaseCamera->lookBack)
        drawAimMarks();
}

}  // namespace Game
