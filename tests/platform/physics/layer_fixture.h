/*
 * Gives each test its own physics sdk and scene, with gravity of 10 down the y axis, and releases
 * them afterwards. Messages from the sdk collect in one list that tests can clear and search. The
 * box and sphere helpers fill in a shape and pass it to a common function that chooses between a
 * static actor and one with a body; stepping then advances the scene by sixtieths of a second. A
 * separate memory stream appends what is written and reads it back through a cursor. A derived
 * fixture with its own SetUp must call the base one before using the scene.
 */
#pragma once
// A scene with gravity, a recording output stream and helpers for the layer tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/physics/phys.h"

namespace phystest {

struct RecordingOutput : phys::OutputStream {
    struct Entry {
        int code;
        std::string text;
    };
    std::vector<Entry> errors;
    void reportError(int code, const char* message, const char*, int) override { errors.push_back({code, message}); }
    // Continue lets the test run on after a violation. Violations are stored with code -1 and
    // printed text with 0, so a check for an empty list covers these as well as errors.
    phys::AssertResponse reportAssertViolation(const char* message, const char*, int) override
    {
        errors.push_back({-1, message});
        return phys::AssertResponse::Continue;
    }
    void print(const char* message) override { errors.push_back({0, message}); }
    bool saw(const std::string& part) const
    {
        for (auto& e : errors)
            if (e.text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Growable byte stream, little-endian, with an end check on reads.
struct VectorStream : phys::Stream {
    std::vector<uint8_t> bytes;
    // The cursor and the failure mark are mutable because the read methods are const.
    mutable size_t at = 0;
    mutable bool failed = false;

    void take(void* out, size_t n) const
    {
        // Comparing with the bytes left avoids overflow in at + n. A failure is lasting: with 3
        // bytes left, readDword gives 0 without moving the cursor, and a later readByte gives 0
        // too.
        if (failed || n > bytes.size() - at) {
            failed = true;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, bytes.data() + at, n);
        at += n;
    }
    template <class T>
    T get() const
    {
        // Needs no initial value, since take fills every byte with data or zeros. T must be a type
        // that can be copied byte by byte.
        T v;
        take(&v, sizeof v);
        return v;
    }
    uint8_t readByte() const override { return get<uint8_t>(); }
    uint16_t readWord() const override { return get<uint16_t>(); }
    uint32_t readDword() const override { return get<uint32_t>(); }
    float readFloat() const override { return get<float>(); }
    double readDouble() const override { return get<double>(); }
    void readBuffer(void* b, uint32_t n) const override { take(b, n); }
    Stream& put(const void* p, size_t n)
    {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    Stream& storeByte(uint8_t b) override { return put(&b, 1); }
    Stream& storeWord(uint16_t w) override { return put(&w, 2); }
    Stream& storeDword(uint32_t d) override { return put(&d, 4); }
    Stream& storeFloat(float f) override { return put(&f, 4); }
    Stream& storeDouble(double f) override { return put(&f, 8); }
    Stream& storeBuffer(const void* b, uint32_t n) override { return put(b, n); }
    bool readFailed() const override { return failed; }
};

inline Mat34 at(const Vec3& p)
{
    Mat34 m;
    m.t = p;
    return m;
}

inline Mat34 rotated(const Vec3& axis, float radians, const Vec3& p = Vec3())
{
    Mat34 m;
    mat34FromQuat(quatFromAxisAngle(axis, radians), m);
    m.t = p;
    return m;
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = phys::PhysicsSdk::create(phys::SDK_VERSION, &out);
        ASSERT_NE(sdk, nullptr);
        phys::SceneDesc d;
        d.gravity = Vec3(0, -10, 0);
        scene = sdk->createScene(d);
        ASSERT_NE(scene, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the output stream outlives the sdk that
    // was given it.
    void TearDown() override { sdk->release(); }

    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            scene->simulate(1.0f / 60.0f);
            // A failed ASSERT returns from this helper only; the calling test carries on.
            ASSERT_TRUE(scene->fetchResults(phys::SimulationStatus::RigidBodyFinished, true));
        }
    }

    phys::Actor* box(const Vec3& pos, const Vec3& half, float density, bool kinematic = false, uint16_t group = 0)
    {
        phys::BoxShapeDesc shape;
        shape.dimensions = half;
        shape.group = group;
        return actor(shape, pos, density, kinematic);
    }

    phys::Actor* sphere(const Vec3& pos, float radius, float density, uint16_t group = 0)
    {
        phys::SphereShapeDesc shape;
        shape.radius = radius;
        shape.group = group;
        return actor(shape, pos, density, false);
    }

    // density 0: a static actor.
    phys::Actor* actor(const phys::ShapeDesc& shape, const Vec3& pos, float density, bool kinematic)
    {
        phys::ActorDesc a;
        a.shapes.push_back(&shape);
        a.globalPose = at(pos);
        // Declared outside the branch because the descriptor keeps a pointer to it, which must
        // stay valid until createActor is called.
        phys::BodyDesc body;
        if (density > 0 || kinematic) {
            if (kinematic)
                body.flags |= phys::BODY_KINEMATIC;
            a.body = &body;
            // A kinematic actor asked for with density 0 still gets a body, with density 1.
            a.density = density > 0 ? density : 1;
        }
        return scene->createActor(a);
    }

    RecordingOutput out;
    phys::PhysicsSdk* sdk = nullptr;
    phys::Scene* scene = nullptr;
};

}  // namespace phystest
