/*
 * Declares the classes behind the public physics interfaces and the conversions between their
 * types and Bullet's. An SdkImpl owns scenes and meshes, a SceneImpl owns the Bullet world with
 * its materials, actors and joints, and an ActorImpl owns its shapes, their compound and the rigid
 * body. Most other links are plain pointers, so an object has to be taken out of the lists that
 * name it before it is destroyed. Meshes are shared between shapes and counted through MeshRefs. A
 * scene-wide stamp links pose changes of an actor to the bounds its shapes cache.
 */
#pragma once
// Private to the physics layer: the implementation classes and Bullet. Never included by
// anything outside platform/physics/.

#include <btBulletDynamicsCommon.h>

#include <cstdarg>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/physics/phys.h"

namespace phys::detail {

class SdkImpl;
class SceneImpl;
class ActorImpl;
struct ShapeCore;
class JointImpl;

// ---- conversions -------------------------------------------------------------------

inline btVector3 bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
// The casts are explicit because btScalar is a double when Bullet is built for double precision,
// while the public types hold floats.
inline Vec3 vec(const btVector3& v) { return Vec3(float(v.x()), float(v.y()), float(v.z())); }
// Both sides order the components x, y, z, w, so nothing is swapped.
inline btQuaternion bt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Quat quat(const btQuaternion& q) { return Quat{float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }
btTransform bt(const Mat34& m);
Mat34 mat(const btTransform& t);

inline bool finite(float f) { return std::isfinite(f); }
inline bool finite(const Vec3& v) { return v.isFinite(); }
// Looks at the three coordinates only; the fourth number in a btVector3 is not part of the vector.
inline bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }
bool finite(const Mat34& m);
bool finite(const btTransform& t);
// A finite rotation close enough to orthonormal to be used.
bool validRotation(const Mat34& m);

// The error sink of the layer: an output stream that may be null.
void reportError(OutputStream* out, int code, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
// A macro so that the file and line are those of the refusal itself. The full qualification lets
// it expand in any namespace, and the printf attribute above has the compiler check the arguments.
#define PHYS_ERROR(out, code, ...) ::phys::detail::reportError((out), (code), __FILE__, __LINE__, __VA_ARGS__)

// ---- meshes ------------------------------------------------------------------------

// Counted by the shapes that use it; a release while used defers the free.
struct MeshRefs {
    // Lets the last dropRef() reach the owner that has to free the mesh.
    SdkImpl* sdk = nullptr;
    uint32_t refs = 0;
    // Release was requested. With two shapes still using the mesh it lives on until the second of
    // them drops its reference.
    bool released = false;
};

// A hull kept in several forms: points, planes and fans for geometry, and a shrunken copy to which
// Bullet adds its margin. All of them are derived from the points, so changing one alone would
// break their agreement.
class ConvexMeshImpl final : public ConvexMesh {
public:
    uint32_t getVertexCount() const override { return uint32_t(points.size()); }
    // An index past the end gives the zero vector instead of reading outside the array.
    Vec3 getVertex(uint32_t i) const override { return i < points.size() ? points[i] : Vec3(); }
    uint32_t getReferenceCount() const override { return refs.refs; }

    MeshRefs refs;
    std::vector<Vec3> points;        // hull vertices
    std::vector<Plane> planes;       // face planes, outward; inside when distance <= 0
    std::vector<uint32_t> triangles; // faces as fans, for mass properties
    std::vector<btVector3> shrunk;   // hull shrunk by `margin`: with the margin it is the true hull
    // Has to equal the margin of the Bullet shape using `shrunk`, or the collision surface no
    // longer matches `points`.
    btScalar margin = 0;
    // At unit density the volume is also the mass, so multiplying by a density gives the real
    // mass.
    float volume = 0;                // unit density
    btVector3 centroid{0, 0, 0};
    btMatrix3x3 inertia;             // unit density, about the centroid
};

class TriangleMeshImpl final : public TriangleMesh {
public:
    // Three numbers make one vertex, so nine stored values count as three.
    uint32_t getVertexCount() const override { return uint32_t(vertices.size() / 3); }
    uint32_t getTriangleCount() const override { return uint32_t(indices.size() / 3); }
    uint32_t getReferenceCount() const override { return refs.refs; }

    MeshRefs refs;
    std::vector<btScalar> vertices;  // x y z per vertex
    std::vector<int> indices;
    // Refers to the two vectors above without copying them, and the shape below refers to this
    // array in turn. The vectors must not be resized once it exists; destruction in reverse order
    // takes the shape first, then the array, then the data.
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    Bounds3 localBounds;
};

class HeightFieldImpl final : public HeightField {
public:
    uint32_t getNbRows() const override { return rows; }
    uint32_t getNbColumns() const override { return columns; }
    float getVerticalExtent() const override { return verticalExtent; }
    int16_t getHeight(uint32_t row, uint32_t column) const override
    {
        // Column by column: with 3 rows, row 1 of column 2 is element 7. Widening to size_t comes
        // before the multiplication, and a position outside the field reads as 0.
        return row < rows && column < columns ? data[size_t(column) * rows + row] : 0;
    }
    uint32_t getReferenceCount() const override { return refs.refs; }

    MeshRefs refs;
    uint32_t rows = 0, columns = 0;
    // Bullet's heightfield shape reads this memory in place, so it must stay put for as long as a
    // shape uses the field.
    std::vector<short> data;  // Bullet's order: sample (r, c) at c x rows + r
    int16_t minHeight = 0, maxHeight = 0;
    float verticalExtent = 0;
};

// Each call has to be matched by exactly one dropRef(), otherwise a released mesh is kept for good
// or freed under a shape.
void addRef(MeshRefs& r);
// The mesh comes as an untyped pointer because MeshRefs does not know which of the three mesh
// kinds contains it.
void dropRef(MeshRefs& r, void* mesh);  // frees a released mesh at zero

// ---- wheels ------------------------------------------------------------------------

struct WheelState {
    WheelShapeDesc desc;  // parameters, kept current by the setters
    float axleSpeed = 0;
    // Not owned. ActorImpl::releaseShape() calls forgetShape() before destroying a shape, so that
    // this does not go on pointing at it.
    Shape* contactShape = nullptr;
    WheelContactData contact;
    float centreDistance = 0;  // wheel centre below the suspension top
};

// ---- shapes ------------------------------------------------------------------------

// What the scene needs of every shape, whatever its kind.
struct ShapeCore {
    // Virtual because actors hold shapes as unique_ptr<ShapeCore> whatever their concrete type is.
    virtual ~ShapeCore();

    ActorImpl* actor = nullptr;
    // The public face of this same shape, which actors put in shapeList and hand to callers;
    // coreOf() leads back from it.
    Shape* self = nullptr;
    ShapeType type = ShapeType::Sphere;
    Mat34 localPose;
    // The local pose in Bullet's form, to be changed together with localPose. computeMass() takes
    // its origin as the position of a point mass.
    btTransform localBt = btTransform::getIdentity();
    uint16_t group = 0;
    uint16_t material = 0;
    float skinWidth = 0.025f;
    uint32_t flags = SHAPE_VISUALIZATION;
    // Above 0 it replaces volume times density when the actor's mass is computed; -1 means the
    // shape has no mass of its own.
    float massOverride = -1;
    // Multiplied by the actor's density, so a 2 here with an actor density of 3 weighs 6 per unit
    // of volume.
    float density = 1;

    std::unique_ptr<btCollisionShape> btShape;  // child of the actor's compound; null for wheels
    // Used for shapes whose Bullet origin differs from the origin of the local pose.
    btTransform centring = btTransform::getIdentity();  // child offset beyond the local pose
    // Position among the compound's children, -1 while not one of them. Bullet fills a gap with
    // its last child, so releaseShape() also corrects the index of the shape that moved.
    int childIndex = -1;

    float radius = 0;
    float height = 0;
    btVector3 halfExtents{0, 0, 0};
    // The mesh pointers are not owned; reference counts keep a released mesh alive while a shape
    // uses it.
    ConvexMeshImpl* convex = nullptr;
    TriangleMeshImpl* mesh = nullptr;
    HeightFieldImpl* field = nullptr;
    float heightScale = 1, rowScale = 1, columnScale = 1;
    std::unique_ptr<WheelState> wheel;
    // Mutable because cachedBounds() is const and yet has to store what it computes.
    mutable Bounds3 boundsCache;
    // Starts at the largest value, which differs from an actor's initial stamp of 0 and from the
    // small counts handed out later, so the first request computes the bounds.
    mutable uint64_t boundsStamp = ~uint64_t(0);

    // World bounds, recomputed only after the actor moved.
    const Bounds3& cachedBounds() const;
    btTransform globalBt() const;
    // Child transform in the compound (actor's centre-of-mass frame).
    btTransform childTransform() const;
    // A wheel has no Bullet shape, so it is left out of the compound and of the actor's group
    // mask.
    bool collides() const { return btShape != nullptr; }

    void worldBounds(Bounds3& out) const;
    bool overlapsSphere(const btVector3& centre, btScalar r) const;
    // Distance along the unit ray to the shape within maxDist, its normal and face.
    bool raycast(const btVector3& from, const btVector3& dir, btScalar maxDist, btScalar& dist, btVector3& normal,
                 uint32_t& face) const;
    // At least partly on the inner side (distance <= 0) of every plane.
    bool insidePlanes(std::span<const Plane> planes) const;
    // Mass, centre and inertia (about the centre) in the actor frame at unit density.
    bool volumeProperties(btScalar& volume, btVector3& centre, btMatrix3x3& inertia) const;
    // Rebuilds btShape after a size change.
    void rebuildCollisionShape();
    OutputStream* out() const;
};

ShapeCore* coreOf(Shape* s);
const ShapeCore* coreOf(const Shape* s);
// Meant for the actor's own children; the placeholder has no owning shape to return.
ShapeCore* coreOf(const btCollisionShape* s);

// Makes a shape from a description; null (reason reported) when it is refused.
std::unique_ptr<ShapeCore> makeShape(ActorImpl& actor, const ShapeDesc& desc, bool forDynamic);

// ---- materials ---------------------------------------------------------------------

class MaterialImpl final : public Material {
public:
    MaterialImpl(SceneImpl* s, uint16_t i) : scene(s), index(i) {}
    uint16_t getMaterialIndex() const override { return index; }
    void loadFromDesc(const MaterialDesc& d) override;
    void saveToDesc(MaterialDesc& d) const override { d = desc; }
    void setDynamicFriction(float f) override;
    float getDynamicFriction() const override { return desc.dynamicFriction; }
    void setStaticFriction(float f) override;
    float getStaticFriction() const override { return desc.staticFriction; }
    void setRestitution(float r) override;
    float getRestitution() const override { return desc.restitution; }
    ~MaterialImpl() override = default;

    static bool valid(const MaterialDesc& d);
    SceneImpl* scene;
    uint16_t index;
    MaterialDesc desc;
};

// ---- actors ------------------------------------------------------------------------

class ActorImpl final : public Actor {
public:
    // Leaves the body null. init() must have succeeded before poses or masses are used, since
    // those read the body without checking it.
    ActorImpl(SceneImpl& s) : scene(&s) {}
    ~ActorImpl() override;

    Scene& getScene() const override;
    void setGroup(uint16_t g) override;
    uint16_t getGroup() const override { return group; }
    uint32_t getNbShapes() const override { return uint32_t(shapeList.size()); }
    // The array belongs to the actor and is valid until a shape is added or released, which may
    // move or shorten it.
    Shape* const* getShapes() const override { return shapeList.data(); }
    Shape* createShape(const ShapeDesc& desc) override;
    void releaseShape(Shape& shape) override;
    // True for kinematic actors as well; simulated() is the test for being moved by the solver.
    bool isDynamic() const override { return hasBody; }
    void raiseBodyFlag(BodyFlag flag) override;
    void clearBodyFlag(BodyFlag flag) override;
    // False for a static actor. Given several bits at once, it is true if any of them is set.
    bool readBodyFlag(BodyFlag flag) const override { return hasBody && (bodyFlags & flag) != 0; }
    void setGlobalPose(const Mat34& pose) override;
    void setGlobalPosition(const Vec3& p) override;
    void setGlobalOrientationQuat(const Quat& q) override;
    Mat34 getGlobalPose() const override { return mat(poseBt()); }
    Vec3 getGlobalPosition() const override { return vec(poseBt().getOrigin()); }
    Mat34 getGlobalOrientation() const override;
    Quat getGlobalOrientationQuat() const override;
    void setCMassOffsetLocalPosition(const Vec3& p) override;
    void setCMassOffsetGlobalPosition(const Vec3& p) override;
    Mat34 getCMassLocalPose() const override { return mat(cmass); }
    Vec3 getCMassGlobalPosition() const override { return vec(body->getCenterOfMassPosition()); }
    void setMass(float m) override;
    // Static actors report 0. A kinematic actor reports its stored mass even though Bullet holds 0
    // for it.
    float getMass() const override { return hasBody ? mass : 0; }
    Vec3 getMassSpaceInertiaTensor() const override { return hasBody ? vec(inertia) : Vec3(); }
    bool updateMassFromShapes(float density, float totalMass) override;
    void setLinearDamping(float c) override;
    float getLinearDamping() const override { return linearDamping; }
    void setAngularDamping(float c) override;
    float getAngularDamping() const override { return angularDamping; }
    void setMaxAngularVelocity(float w) override;
    float getMaxAngularVelocity() const override { return maxAngularVelocity; }
    void setLinearVelocity(const Vec3& v) override;
    void setAngularVelocity(const Vec3& w) override;
    Vec3 getLinearVelocity() const override { return hasBody ? vec(body->getLinearVelocity()) : Vec3(); }
    Vec3 getAngularVelocity() const override { return hasBody ? vec(body->getAngularVelocity()) : Vec3(); }
    Vec3 getPointVelocity(const Vec3& p) const override;
    void addForce(const Vec3& f, ForceMode mode, bool wakeup) override;
    void addTorque(const Vec3& t, ForceMode mode, bool wakeup) override;
    void addForceAtPos(const Vec3& f, const Vec3& p, ForceMode mode, bool wakeup) override;
    void wakeUp(float counter) override;
    void putToSleep() override;
    bool isSleeping() const override;
    void setSolverIterationCount(uint32_t n) override;
    uint32_t getSolverIterationCount() const override { return solverIterations; }

    // -- internals
    bool init(const ActorDesc& desc);
    // Undoes body = pose x cmass, and so is right only while cmassInverse matches the cmass with
    // which the body was last placed.
    btTransform poseBt() const { return body->getWorldTransform() * cmassInverse; }
    void placeBody(const btTransform& actorPose);  // teleport: also the interpolation transform
    bool isKinematic() const { return hasBody && (bodyFlags & BODY_KINEMATIC) != 0; }
    bool simulated() const { return hasBody && !isKinematic(); }  // moved by the solver
    bool staticOrKinematic() const { return !simulated(); }
    // Union of the collision groups of the colliding shapes.
    void updateGroupMask();
    // Removes and re-adds the body so the broadphase filters its pairs again.
    void refreshPairs();
    void applyBodyKind();
    void applyDamping();
    void applyMassToBody();
    void rebuildChildTransforms();
    bool computeMass(float density, float totalMass, bool useShapeMasses);
    OutputStream* out() const;
    void touchPose();

    SceneImpl* scene;
    // Owns the shapes. Declared before the compound and the body, so that destruction runs from
    // the body to the compound and then to the shapes, each going before what it points to.
    std::vector<std::unique_ptr<ShapeCore>> shapes;
    // The same shapes in the same order under their public type, kept so that getShapes() can
    // return a plain array. Each add or release has to change both lists.
    std::vector<Shape*> shapeList;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btRigidBody> body;
    bool hasBody = false;
    // Tells whether the scene holds the body; the destructor and refreshPairs() take it out only
    // if so.
    bool inWorld = false;
    uint32_t bodyFlags = 0;
    uint16_t group = 0;
    // Centre of mass and principal axes in the actor frame. Whoever changes it must also renew the
    // inverse, the child transforms and the body's pose, which applyMassToBody() does in the
    // required order.
    btTransform cmass = btTransform::getIdentity();
    btTransform cmassInverse = btTransform::getIdentity();
    float mass = 0;
    // Moments about the axes of cmass, in the same order. Like the mass it is kept while the actor
    // is kinematic.
    btVector3 inertia{0, 0, 0};
    // Both coefficients are per second and are not passed to Bullet, which is left at zero
    // damping.
    float linearDamping = 0;
    float angularDamping = 0.05f;
    float maxAngularVelocity = 7;
    float sleepLinear = 0.15f, sleepAngular = 0.14f;
    uint32_t solverIterations = 4;
    float wakeCounter = 0.4f;
    uint32_t groupMask = 0;
    // Joints touching this actor; the scene owns them.
    std::vector<JointImpl*> joints;
    // Value of the scene's stamp at the last change of pose or shapes.
    uint64_t poseStamp = 0;
    uint32_t serial = 0;  // never reused within the scene
    // The wheels among `shapes`, not owned; releaseShape() removes the entry before it destroys
    // the shape.
    std::vector<ShapeCore*> wheels;
    bool releasePending = false;
};

// ---- joints ------------------------------------------------------------------------

class D6Constraint;
// D6Constraint is only declared here, and a default deleter would need its full definition. The
// operator is therefore defined where the class is known.
struct ConstraintDeleter {
    void operator()(D6Constraint* c) const;
};

class JointImpl final : public D6Joint {
public:
    JointImpl(SceneImpl& s) : scene(&s) {}
    ~JointImpl() override;

    Scene& getScene() const override;
    void getActors(Actor** a0, Actor** a1) const override;
    bool loadFromDesc(const D6JointDesc& d) override;
    void saveToDesc(D6JointDesc& d) const override { d = desc; }
    void setDrivePosition(const Vec3& p) override;
    void setDriveOrientation(const Quat& q) override;
    void setDriveLinearVelocity(const Vec3& v) override;
    void setDriveAngularVelocity(const Vec3& w) override;
    void setBreakable(float maxForce, float maxTorque) override;
    void getBreakable(float& maxForce, float& maxTorque) const override;
    JointState getState() const override { return state; }
    void setLimitPoint(const Vec3& point, bool onActor2) override;
    bool addLimitPlane(const Vec3& normal, const Vec3& point, float restitution) override;
    // Removes the planes only; the limit point stays set.
    void purgeLimitPlanes() override { planes.clear(); }

    static bool valid(const D6JointDesc& d, const SceneImpl& scene, OutputStream* out);
    // Also called for existing joints when an actor's iteration count changes, so it must cope
    // with a constraint that is already there.
    void attach();  // makes the Bullet constraint for the current actors
    void detach();
    void afterStep(btScalar h);  // break test and projection

    struct LimitPlane {
        btVector3 normal;  // in the frame of the plane's actor
        btVector3 point;
    };

    SceneImpl* scene;
    D6JointDesc desc;
    ActorImpl* actors[2] = {nullptr, nullptr};
    std::unique_ptr<D6Constraint, ConstraintDeleter> constraint;
    JointState state = JointState::Simulating;
    bool hasLimitPoint = false;
    bool pointOnActor2 = true;
    btVector3 limitPoint{0, 0, 0};  // in its actor's frame
    std::vector<LimitPlane> planes;
    bool releasePending = false;
    bool inWorld = false;
};

// ---- scene -------------------------------------------------------------------------

class SceneSolver final : public btSequentialImpulseConstraintSolver {
public:
    btScalar solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                        btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                        btIDebugDraw* debugDrawer, btDispatcher* dispatcher) override;

protected:
    // Gives the joints' soft rows a properly relaxed update (defined with the joints).
    void convertJoints(btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info) override;
};

// Bullet asks this when two boxes begin to overlap and then keeps the pair. A later change of
// groups or body kind is not asked about again, which is why ActorImpl::refreshPairs() takes the
// body out and puts it back.
class SceneFilter final : public btOverlapFilterCallback {
public:
    explicit SceneFilter(SceneImpl& s) : scene(s) {}
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
    SceneImpl& scene;
};

class SceneImpl final : public Scene {
public:
    SceneImpl(SdkImpl& sdk, const SceneDesc& desc);
    ~SceneImpl() override;

    PhysicsSdk& getPhysicsSDK() const override;
    void saveToDesc(SceneDesc& d) const override { d = desc; }
    uint32_t getFlags() const override { return desc.flags; }
    void setGravity(const Vec3& g) override;
    Vec3 getGravity() const override { return desc.gravity; }
    Material* getMaterialFromIndex(uint16_t index) const override;
    Material* createMaterial(const MaterialDesc& d) override;
    uint16_t getNbMaterials() const override { return uint16_t(materials.size()); }
    Actor* createActor(const ActorDesc& d) override;
    void releaseActor(Actor& a) override;
    uint32_t getNbActors() const override { return uint32_t(actorList.size()); }
    Actor* const* getActors() const override { return actorList.data(); }
    D6Joint* createJoint(const D6JointDesc& d) override;
    void releaseJoint(D6Joint& j) override;
    uint32_t getNbJoints() const override { return uint32_t(joints.size()); }
    void setGroupCollisionFlag(uint16_t a, uint16_t b, bool enable) override;
    bool getGroupCollisionFlag(uint16_t a, uint16_t b) const override;
    void setActorGroupPairFlags(uint16_t a, uint16_t b, uint32_t flags) override;
    uint32_t getActorGroupPairFlags(uint16_t a, uint16_t b) const override;
    void setUserContactReport(UserContactReport* r) override { desc.userContactReport = r; }
    UserContactReport* getUserContactReport() const override { return desc.userContactReport; }
    void simulate(float elapsed) override;
    void flushStream() override {}
    bool fetchResults(SimulationStatus status, bool block, uint32_t* errorState) override;
    // Answers from stepPending alone; both arguments are ignored and the call does not wait.
    bool checkResults(SimulationStatus, bool) const override { return stepPending; }
    void shutdownWorkerThreads() override {}
    Shape* raycastClosestShape(const Ray& ray, ShapesType type, RaycastHit& hit, uint32_t groups, float maxDist,
                               uint32_t hintFlags) const override;
    bool raycastAnyShape(const Ray& ray, ShapesType type, uint32_t groups, float maxDist) const override;
    uint32_t overlapSphereShapes(const Sphere& s, ShapesType type, std::span<Shape*> out,
                                 uint32_t activeGroups) const override;
    uint32_t cullShapes(std::span<const Plane> planes, ShapesType type, std::span<Shape*> out,
                        uint32_t activeGroups) const override;

    // -- internals
    OutputStream* out() const;
    // Word g0 holds one bit per partner group: a mask of 5 lets it collide with groups 0 and 2.
    // Both numbers must be below 32, for the array as well as for the shift.
    bool collidesGroups(uint32_t g0, uint32_t g1) const { return (collideMask[g0] >> g1) & 1u; }
    bool actorsCollide(const ActorImpl& a, const ActorImpl& b) const;
    struct RayResult {
        // Stays null unless a cast fills it, so it must be checked before the other fields are
        // used.
        ShapeCore* shape = nullptr;
        btScalar distance = 0;
        btVector3 normal{0, 1, 0};
        uint32_t face = 0;
    };
    template <class Accept>
    bool castRay(const btVector3& from, const btVector3& dir, btScalar maxDist, bool anyHit, Accept&& accept,
                 RayResult& result) const;
    void addToWorld(ActorImpl& a);
    // Called by an actor's destructor and by refreshPairs(), in both cases only while inWorld is
    // set.
    void removeFromWorld(ActorImpl& a);
    void destroyActor(ActorImpl* a);
    void destroyJoint(JointImpl* j);
    void forgetPairs(const ActorImpl* a);
    void forgetShape(const ShapeCore* s);  // drops wheel contacts naming it
    void simulateWheelsOf(ActorImpl& a, const btTransform& pose, btScalar h);
    void preTick(btScalar h);
    void postTick(btScalar h);
    void simulateWheels(btScalar h);
    void reportContacts(btScalar h);
    void flushReleases();
    btScalar stepLength() const { return btScalar(desc.maxTimestep); }

    SdkImpl* sdk;
    SceneDesc desc;
    // The world declared last in this group works with plain pointers to the four objects before
    // it. Members are destroyed in reverse order, so the world goes first.
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<SceneSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    SceneFilter filter{*this};
    std::vector<std::unique_ptr<MaterialImpl>> materials;
    // Declared after the world because an actor's destructor may still have to take its body out
    // of it. The joints come later again and so are destroyed before the actors they connect.
    std::vector<std::unique_ptr<ActorImpl>> actors;
    std::vector<Actor*> actorList;
    std::vector<std::unique_ptr<JointImpl>> joints;
    // One word per collision group, one bit per partner group.
    uint32_t collideMask[MAX_GROUPS];
    uint32_t pairFlags[MAX_GROUPS][MAX_GROUPS];
    bool stepPending = false;
    float pendingElapsed = 0;
    btScalar currentStep = btScalar(1.0 / 60.0);
    bool dispatching = false;
    // Only ever incremented through touchPose(), which hands out the new value; the first actor
    // placed gets 2.
    uint64_t stamp = 1;
    uint32_t nextSerial = 1;
    // Releases requested from inside a contact report wait here, since they take effect only after
    // the dispatch and the pairs being reported still name these objects.
    std::vector<ActorImpl*> deferredActors;
    std::vector<JointImpl*> deferredJoints;

    // Contact reporting: pairs touching after the last step, in the order first seen.
    struct TouchPair {
        ActorImpl* actors[2];
        bool seen;
    };
    std::vector<TouchPair> touching;
    std::unordered_map<uint64_t, size_t> touchIndex;
    std::vector<ContactPair> pairBuffer;
    std::vector<uint32_t> pairEvents;
    // Contact pairs and patches carry only spans, so the storage behind them must not grow or move
    // while a report may still read it.
    std::vector<ContactPatch> patchBuffer;
    std::vector<ContactPoint> pointBuffer;
};

// ---- SDK ---------------------------------------------------------------------------

class SdkImpl final : public PhysicsSdk {
public:
    SdkImpl(OutputStream* o, const SdkDesc& d) : output(o), desc(d) {}
    ~SdkImpl() override;

    void release() override;
    OutputStream* getOutputStream() const override { return output; }
    SdkDesc getDesc() const override { return desc; }
    bool setParameter(SdkParameter p, float value) override;
    float getParameter(SdkParameter p) const override;
    void getInternalVersion(uint32_t& a, uint32_t& b, uint32_t& c) const override;
    Scene* createScene(const SceneDesc& d) override;
    void releaseScene(Scene& s) override;
    uint32_t getNbScenes() const override { return uint32_t(scenes.size()); }
    ConvexMesh* createConvexMesh(const Stream& stream) override;
    TriangleMesh* createTriangleMesh(const Stream& stream) override;
    HeightField* createHeightField(const HeightFieldDesc& d) override;
    void releaseConvexMesh(ConvexMesh& m) override;
    void releaseTriangleMesh(TriangleMesh& m) override;
    void releaseHeightField(HeightField& f) override;
    uint32_t getNbConvexMeshes() const override { return uint32_t(convexMeshes.size()); }
    uint32_t getNbTriangleMeshes() const override { return uint32_t(triangleMeshes.size()); }
    uint32_t getNbHeightFields() const override { return uint32_t(heightFields.size()); }

    // Untyped like the pointer given to dropRef(), so the mesh has to be looked up among the three
    // lists below.
    void freeMesh(void* mesh);

    OutputStream* output;
    SdkDesc desc;
    float skinWidth = 0.025f;
    float visualizationScale = 0;
    std::vector<std::unique_ptr<SceneImpl>> scenes;
    // The three mesh lists own the meshes; shapes only count themselves as users.
    std::vector<std::unique_ptr<ConvexMeshImpl>> convexMeshes;
    std::vector<std::unique_ptr<TriangleMeshImpl>> triangleMeshes;
    std::vector<std::unique_ptr<HeightFieldImpl>> heightFields;
};

// Cooked stream formats.
constexpr uint32_t CONVEX_MAGIC = 0x58564E43;  // "CNVX"
// Stored little-endian, the bytes are 4D 45 53 48, which spell the text in reading order.
constexpr uint32_t MESH_MAGIC = 0x4853454D;    // "MESH"
constexpr uint32_t COOKED_VERSION = 1;
constexpr uint32_t MAX_COOKED_VERTICES = 1u << 20;
// At this limit of 2097152 triangles there are 6291456 indices, which fits the int indices and the
// 32-bit counts with room to spare.
constexpr uint32_t MAX_COOKED_TRIANGLES = 1u << 21;
constexpr uint32_t MAX_HULL_POINTS = 65536;

// Builds a convex mesh's derived data from its hull points; false when degenerate.
bool buildConvexHull(ConvexMeshImpl& mesh, const std::vector<Vec3>& points);

}  // namespace phys::detail
