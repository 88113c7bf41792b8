// Wheel shapes: suspension sag, driving under motor torque, stopping under brake torque.

#include <cmath>

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

class WheelTest : public LayerTest {
protected:
    static constexpr float MASS = 1000, SPRING = 80000, DAMPER = 8000, TRAVEL = 0.3f, RADIUS = 0.4f;

    void SetUp() override
    {
        LayerTest::SetUp();
        scene->getMaterialFromIndex(0)->setDynamicFriction(0.5f);
        ground = box(Vec3(0, -0.5f, 0), Vec3(200, 0.5f, 200), 0);
        // The body: a box whose bottom stays clear of the ground, wheels hung at its corners.
        phys::BoxShapeDesc hull;
        hull.dimensions = Vec3(1, 0.3f, 2);
        phys::BodyDesc body;
        body.mass = MASS;
        phys::ActorDesc d;
        d.shapes.push_back(&hull);
        d.body = &body;
        d.globalPose = at(Vec3(0, 1.2f, 0));
        car = scene->createActor(d);
        ASSERT_NE(car, nullptr);
        for (float x : {-1.0f, 1.0f})
            for (float z : {-1.6f, 1.6f}) {
                phys::WheelShapeDesc w;
                w.localPose.t = Vec3(x, 0, z);
                w.radius = RADIUS;
                w.suspensionTravel = TRAVEL;
                w.suspension.spring = SPRING;
                w.suspension.damper = DAMPER;
                w.longitudinalTireForceFunction = {0.9f, 0.6f, 2.0f, 0.3f, 1000000};
                w.lateralTireForceFunction = {0.0174533f, 0.4f, 0.610865f, 0.24f, 700};
                w.inverseWheelMass = 1.0f / 60;
                w.wheelFlags = phys::WHEEL_AXIS_CONTACT_NORMAL;
                phys::Shape* s = car->createShape(w);
                ASSERT_NE(s, nullptr);
                wheels.push_back(s->isWheel());
            }
    }
    void setAll(float motor, float brake)
    {
        for (phys::WheelShape* w : wheels) {
            w->setMotorTorque(motor);
            w->setBrakeTorque(brake);
        }
    }

    phys::Actor* ground = nullptr;
    phys::Actor* car = nullptr;
    std::vector<phys::WheelShape*> wheels;
};

TEST_F(WheelTest, BoxOnFourWheelsSettlesAtTheCompressionTheSpringPredicts)
{
    step(240);
    float expected = MASS * 10 / 4 / SPRING;
    for (phys::WheelShape* w : wheels) {
        phys::WheelContactData c;
        ASSERT_EQ(w->getContact(c), ground->getShapes()[0]);
        EXPECT_NEAR(TRAVEL - c.contactPosition, expected, 0.03f * expected);
        EXPECT_NEAR(c.contactForce, MASS * 10 / 4, 0.02f * MASS * 10 / 4);
        EXPECT_NEAR(c.contactNormal.y, 1, 1e-4f);
    }
    // The body's wheel mounts hang one radius plus the extended spring over the ground.
    float rideHeight = RADIUS + TRAVEL - expected;
    EXPECT_NEAR(car->getGlobalPosition().y, rideHeight, 0.005f);
    EXPECT_LT(car->getLinearVelocity().length(), 0.02f);
}

TEST_F(WheelTest, RollsUnderMotorTorqueAndStopsUnderBrakeTorque)
{
    step(120);
    setAll(400, 0);  // positive torque drives toward the wheels' +z
    step(120);
    float v = car->getLinearVelocity().z;
    // 4 x 400 / 0.4 = 4000 N on 1000 kg, less the wheels' own spin-up: about 4 m/s^2 for 2 s.
    EXPECT_GT(v, 6.0f);
    EXPECT_LT(v, 8.5f);
    EXPECT_LT(std::fabs(car->getLinearVelocity().x), 0.05f);
    EXPECT_GT(wheels[0]->getAxleSpeed() * RADIUS, v * 0.95f);  // rolling, not skidding

    setAll(0, 3000);
    step(180);
    EXPECT_LT(car->getLinearVelocity().length(), 0.05f);
    EXPECT_NEAR(wheels[0]->getAxleSpeed(), 0, 1e-3f);
    float z = car->getGlobalPosition().z;
    step(60);
    EXPECT_NEAR(car->getGlobalPosition().z, z, 0.01f);  // held by the brakes
}

TEST_F(WheelTest, SteeredWheelsTurnTheCar)
{
    step(120);
    setAll(300, 0);
    step(60);
    // The leading wheels (toward +z) turn by +0.3 rad about their up axis: the car yaws
    // the same way, counter-clockwise seen from above.
    for (phys::WheelShape* w : wheels)
        if (w->getLocalPose().t.z > 0)
            w->setSteerAngle(0.3f);
    step(60);
    EXPECT_GT(car->getAngularVelocity().y, 0.3f);
    Vec3 v = car->getLinearVelocity();
    EXPECT_GT(v.x, 0.5f);  // heading off toward +x
    EXPECT_FLOAT_EQ(wheels[1]->getSteerAngle(), 0.3f);
}

TEST_F(WheelTest, LiftedWheelsReportNoContactAndSpinFreely)
{
    car->raiseBodyFlag(phys::BODY_KINEMATIC);
    car->setGlobalPosition(Vec3(0, 5, 0));
    car->clearBodyFlag(phys::BODY_KINEMATIC);
    car->raiseBodyFlag(phys::BODY_DISABLE_GRAVITY);
    setAll(100, 0);
    step(10);
    phys::WheelContactData c;
    EXPECT_EQ(wheels[0]->getContact(c), nullptr);
    EXPECT_EQ(c.contactForce, 0);
    EXPECT_GT(wheels[0]->getAxleSpeed(), 0);
    // Wheels are found by culling (their scene nodes hang on them) but never by rays.
    phys::Ray ray{Vec3(-1, 10, -1.6f), Vec3(0, -1, 0)};
    phys::RaycastHit hit;
    EXPECT_NE(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), wheels[0]);
}

TEST_F(WheelTest, BadWheelValuesAreRefused)
{
    phys::WheelShapeDesc w;
    w.suspension.spring = -1;
    out.errors.clear();
    EXPECT_EQ(car->createShape(w), nullptr);
    EXPECT_FALSE(out.errors.empty());
    wheels[0]->setBrakeTorque(-5);
    wheels[0]->setMotorTorque(NAN);
    EXPECT_EQ(wheels[0]->getBrakeTorque(), 0);
    EXPECT_EQ(wheels[0]->getMotorTorque(), 0);
    phys::SpringDesc s;
    s.damper = -3;
    wheels[0]->setSuspension(s);
    EXPECT_EQ(wheels[0]->getSuspension().damper, DAMPER);
}

}  // namespace
