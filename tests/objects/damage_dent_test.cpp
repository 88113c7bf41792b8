// The deformable body mesh as arithmetic: which vertices an impact moves and by how
// much, the relaxation of edges, the phase cycle and the reset.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "objects/deformable_mesh.h"
#include "tests/core/capture.h"

namespace {

// A flat strip of unit squares in the x-z plane: unique corners (i, 0, 0) and (i, 0, 1),
// each corner given twice as render vertices (as two faces with their own normals
// would), so render vertex 2u and 2u + 1 share unique position u.
struct Strip {
    std::vector<Vec3> rest;
    std::vector<uint16_t> map;
    std::vector<uint16_t> tris;

    explicit Strip(int squares)
    {
        for (int i = 0; i <= squares; ++i) {
            rest.push_back(Vec3(static_cast<float>(i), 0, 0));
            rest.push_back(Vec3(static_cast<float>(i), 0, 1));
        }
        for (size_t u = 0; u < rest.size(); ++u) {
            map.push_back(static_cast<uint16_t>(u));
            map.push_back(static_cast<uint16_t>(u));
        }
        for (int i = 0; i < squares; ++i) {
            // unique corners a = (i,0), b = (i,1), c = (i+1,0), d = (i+1,1); use the first
            // render vertex of a and b, the second of c and d
            const auto a = static_cast<uint16_t>(4 * i), b = static_cast<uint16_t>(4 * i + 2);
            const auto c = static_cast<uint16_t>(4 * i + 5), d = static_cast<uint16_t>(4 * i + 7);
            tris.insert(tris.end(), {a, b, c, c, b, d});
        }
    }
    DeformableMesh* make() const
    {
        return new DeformableMesh(static_cast<uint16_t>(rest.size()), static_cast<uint16_t>(map.size()),
                                  static_cast<uint16_t>(tris.size() / 3), rest.data(), tris.data(), map.data());
    }
};

// One unique position at the origin for impact arithmetic.
struct Single {
    Vec3 rest[1] = {Vec3(0, 0, 0)};
    uint16_t map[1] = {0};
    DeformableMesh mesh{1, 1, 0, rest, nullptr, map};
};

TEST(DentImpact, MovesByWeightWithinTheRadiusOnly)
{
    struct Case {
        const char* what;
        Vec3 point;   // impact point; the vertex sits at the origin
        Vec3 vector;
        Vec3 moved;   // expected displacement
    };
    // Default scale 0.0002 and radius 0.2.
    const Case cases[] = {
        {"at the point, full strength", {0, 0, 0}, {0, 100, 0}, {0, 0.02f, 0}},
        {"half the radius away: three quarters", {0.1f, 0, 0}, {0, 100, 0}, {0, 0.015f, 0}},
        {"exactly at the radius: stays", {0.2f, 0, 0}, {0, 100, 0}, {0, 0, 0}},
        {"on the box corner, outside the sphere: stays", {0.2f, 0.2f, 0.2f}, {0, 100, 0}, {0, 0, 0}},
        {"inside the box, outside the sphere: stays", {0.15f, 0.15f, 0}, {0, 100, 0}, {0, 0, 0}},
        {"outside the box: stays", {0.3f, 0, 0}, {0, 100, 0}, {0, 0, 0}},
        {"a strong push is held to half the radius", {0, 0, 0}, {10000, 0, 0}, {0.1f, 0, 0}},
        {"the hold keeps the direction", {0, 0, 0}, {0, -3000, 4000}, {0, -0.06f, 0.08f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Single s;
        s.mesh.applyImpact({c.vector, c.point});
        const Vec3 d = s.mesh.currentPositions[0];
        EXPECT_NEAR(d.x, c.moved.x, 1e-6f);
        EXPECT_NEAR(d.y, c.moved.y, 1e-6f);
        EXPECT_NEAR(d.z, c.moved.z, 1e-6f);
    }
}

TEST(DentImpact, MetalValuesChangeScaleAndRadius)
{
    Single s;
    s.mesh.setMetal(0.25f, 0.5f, 0.5f);  // scale 1 / 2500
    EXPECT_FLOAT_EQ(s.mesh.dentScale, 0.0004f);
    EXPECT_FLOAT_EQ(s.mesh.dentRadius, 0.5f);
    EXPECT_FLOAT_EQ(s.mesh.relaxation, 0.5f);
    s.mesh.applyImpact({{0, 100, 0}, {0.3f, 0, 0}});  // inside the larger radius now
    EXPECT_NEAR(s.mesh.currentPositions[0].y, (1 - 0.09f / 0.25f) * 0.04f, 1e-6f);
}

TEST(DentImpact, UnworkableMetalValuesKeepTheDefaults)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float strength, radius, friction;
    };
    const Case cases[] = {{0, 0, -0.1f}, {-1, -0.2f, 1.5f}, {nan, nan, nan}, {inf, inf, inf}, {-1e-40f, 1e-30f, -inf}};
    for (const Case& c : cases) {
        Single s;
        CaptureTrace capture;
        s.mesh.setMetal(c.strength, c.radius, c.friction);
        EXPECT_FLOAT_EQ(s.mesh.dentScale, 0.0002f) << c.strength;
        EXPECT_FLOAT_EQ(s.mesh.dentRadius, 0.2f) << c.radius;
        EXPECT_FLOAT_EQ(s.mesh.relaxation, 0.95f) << c.friction;
        EXPECT_NE(capture.text().find("refused"), std::string::npos);
        // Still a sound mesh.
        s.mesh.applyImpact({{0, 100, 0}, {0, 0, 0}});
        EXPECT_TRUE(s.mesh.currentPositions[0].isFinite());
    }
}

TEST(DentImpact, NonFiniteImpactsAreNotQueued)
{
    Single s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.mesh.queueImpact({{nan, 0, 0}, {0, 0, 0}});
    s.mesh.queueImpact({{0, 1, 0}, {0, std::numeric_limits<float>::infinity(), 0}});
    EXPECT_TRUE(s.mesh.impacts.empty());
    s.mesh.queueImpact({{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(s.mesh.impacts.size(), 1u);
}

TEST(DentMesh, RestEdgesAreSquaredLengthsPerTriangle)
{
    Strip strip(1);
    std::unique_ptr<DeformableMesh> m(strip.make());
    ASSERT_EQ(m->restEdges.size(), 2u);
    // Triangle a(0,0) b(0,1) c(1,0): AB 1, BC 2, CA 1.
    EXPECT_EQ(m->restEdges[0], Vec3(1, 2, 1));
    EXPECT_EQ(m->restEdges[1], Vec3(2, 1, 1));
}

TEST(DentMesh, SharedCornersMoveTogether)
{
    Strip strip(2);
    std::unique_ptr<DeformableMesh> m(strip.make());
    m->applyImpact({{0, 500, 0}, {1, 0, 0}});  // unique corner 2 at (1, 0, 0)
    m->copyOut();
    for (size_t i = 0; i < strip.map.size(); ++i) {
        const float want = strip.map[i] == 2 ? 0.1f : 0;
        EXPECT_NEAR(m->output[i].y, want, 1e-6f) << "render vertex " << i;
    }
    EXPECT_EQ(m->output[4], m->output[5]);
}

TEST(DentMesh, RelaxationPullsStretchedEdgesAboutTheirCentre)
{
    Vec3 rest[2] = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
    uint16_t map[2] = {0, 1};
    uint16_t tris[3] = {0, 1, 1};  // a degenerate triangle: edge AB, then BB and BA
    DeformableMesh m(2, 2, 1, rest, tris, map);
    m.currentPositions[1] = Vec3(2, 0, 0);  // AB stretched to 2 (squared 4, rest 1)
    m.relax();
    // AB: k = (1 / 5 - 0.5) x 0.95 = -0.285, delta = (-2, 0, 0) x k.
    const float a1 = 0.57f, b1 = 2 - 0.57f;
    // BA (the third edge) works on the moved ends.
    const float l2 = (b1 - a1) * (b1 - a1);
    const float k2 = (1 / (1 + l2) - 0.5f) * 0.95f;
    const float b2 = b1 + (b1 - a1) * k2, a2 = a1 - (b1 - a1) * k2;
    EXPECT_NEAR(m.currentPositions[0].x, a2, 1e-5f);
    EXPECT_NEAR(m.currentPositions[1].x, b2, 1e-5f);
    EXPECT_NEAR((m.currentPositions[0].x + m.currentPositions[1].x) / 2, 1.0f, 1e-5f) << "the centre stays";
    EXPECT_LT(m.currentPositions[1].x - m.currentPositions[0].x, 2.0f);
}

TEST(DentMesh, EdgesNearTheirRestLengthAreLeftAlone)
{
    struct Case {
        float length;
        bool corrected;
    };
    // rest 1 (squared 1); squared lengths within 0.001 are not corrected
    const Case cases[] = {{std::sqrt(1.0009f), false}, {std::sqrt(0.9991f), false}, {std::sqrt(1.002f), true},
                          {0.5f, true}};
    for (const Case& c : cases) {
        Vec3 rest[2] = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
        uint16_t map[2] = {0, 1};
        uint16_t tris[3] = {0, 1, 0};
        DeformableMesh m(2, 2, 1, rest, tris, map);
        m.currentPositions[1] = Vec3(c.length, 0, 0);
        m.relax();
        EXPECT_EQ(m.currentPositions[1].x != c.length, c.corrected) << c.length;
        if (c.corrected && c.length < 1) {
            EXPECT_GT(m.currentPositions[1].x - m.currentPositions[0].x, c.length) << "squashed edges grow";
        }
    }
}

TEST(DentMesh, FarImpactChangesNothingButRunsACycle)
{
    Strip strip(1);
    std::unique_ptr<DeformableMesh> m(strip.make());
    m->queueImpact({{0, 1e5f, 0}, {10, 10, 10}});
    for (int i = 0; i < 6; ++i)
        m->update();
    EXPECT_EQ(m->state, DeformableMesh::READY);
    for (size_t i = 0; i < strip.map.size(); ++i)
        EXPECT_EQ(m->output[i], strip.rest[strip.map[i]]);
}

// The phase after each update, from an impact queued before step 0; extra impacts are
// queued before the update of the listed steps.
TEST(DentCycle, PhasesStepByStep)
{
    struct Case {
        const char* what;
        std::vector<int> impactBefore;  // steps before whose update an impact is queued
        std::vector<int> states;        // state after each update
    };
    const Case cases[] = {
        {"one impact: visible five steps later", {0}, {1, 1, 2, 3, 4, 5, 5}},
        {"a second impact while denting is applied in the same phase", {0, 1}, {1, 1, 2, 3, 4, 5}},
        {"an impact while relaxing sends it back", {0, 3}, {1, 1, 2, 1, 1, 2, 3, 4, 5}},
        {"an impact while copying sends it back", {0, 4}, {1, 1, 2, 3, 1, 1, 2, 3, 4, 5}},
        {"an impact while ready waits", {0, 6}, {1, 1, 2, 3, 4, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Strip strip(1);
        std::unique_ptr<DeformableMesh> m(strip.make());
        int relaxPasses = 0;
        for (size_t step = 0; step < c.states.size(); ++step) {
            for (int k : c.impactBefore)
                if (k == static_cast<int>(step))
                    m->queueImpact({{0, 100, 0}, {0, 0, 0}});
            const int before = m->state;
            m->update();
            if ((before == 2 || before == 3) && m->state == before + 1)
                ++relaxPasses;
            EXPECT_EQ(m->state, c.states[step]) << "after step " << step;
        }
        EXPECT_GE(relaxPasses, 2);
    }
}

TEST(DentCycle, ResetShowsTheRestShapeAndKeepsTheQueue)
{
    Strip strip(1);
    std::unique_ptr<DeformableMesh> m(strip.make());
    m->queueImpact({{0, 400, 0}, {0, 0, 0}});
    for (int i = 0; i < 6; ++i)
        m->update();
    ASSERT_EQ(m->state, DeformableMesh::READY);
    ASSERT_NE(m->output[0], strip.rest[0]);
    m->state = DeformableMesh::IDLE;  // uploaded
    m->queueImpact({{0, 400, 0}, {1, 0, 1}});
    m->reset();
    EXPECT_EQ(m->state, DeformableMesh::READY);
    EXPECT_EQ(m->impacts.size(), 1u);
    for (size_t i = 0; i < strip.map.size(); ++i)
        EXPECT_EQ(m->output[i], strip.rest[strip.map[i]]);
    for (size_t u = 0; u < strip.rest.size(); ++u)
        EXPECT_EQ(m->currentPositions[u], strip.rest[u]);
}

}  // namespace
