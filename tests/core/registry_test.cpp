/*
 * Checks the named-object registry through small handlers that count live objects, then through
 * the byte and config handlers built on it. A name is installed with an object or a generator,
 * aquire raises its count and release lowers it, purge frees idle objects and clear empties the
 * registry. Registry state is static and outlives a test, so the fixtures clear it on both sides.
 * Failures are checked by capturing the trace and comparing it with text built by scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "capture.h"
#include "core/byte_handler.h"
#include "core/config_handler.h"
#include "core/refcounted.h"
#include "core/registry.h"

namespace {

struct Thing {
    // Never reset between tests, so a leak in one test also fails the TearDown of those after it.
    static inline int alive = 0;
    Thing() { ++alive; }
    ~Thing() { --alive; }
};

struct ThingGen : Generator<Thing> {
    static inline int built = 0, alive = 0;
    ThingGen() { ++alive; }
    ~ThingGen() override { --alive; }
    Thing* operator()() override
    {
        ++built;
        return new Thing;
    }
};

class ThingHandler : public ResourceHandler<ThingHandler, Thing> {
public:
    static constexpr const char* NAME = "ThingHandler";
    // The registry hands over its object here and leaves the freeing to the handler. The generator
    // argument is ignored because these objects come from plain new.
    static void freeObject(Thing* t, Generator<Thing>*) { delete t; }
};

struct Counted : RefCounted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};

class CountedHandler : public ResourceHandler<CountedHandler, Counted> {
public:
    static constexpr const char* NAME = "CountedHandler";
    static constexpr bool REF_COUNTED = true;
    // Drops the registry's own reference instead of deleting, so an object still referenced
    // elsewhere survives its removal from the registry.
    static void freeObject(Counted* c, Generator<Counted>*) { c->dropRef(); }
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ThingHandler::clear();
        ThingGen::built = 0;
    }
    void TearDown() override
    {
        // Must run before the counts are read, since objects and generators still installed are
        // alive until then.
        ThingHandler::clear();
        EXPECT_EQ(Thing::alive, 0);
        EXPECT_EQ(ThingGen::alive, 0);
    }
};

std::string scope(const std::string& name, const std::string& msg = "")
{
    std::string s = name + ": entering function\n";
    // A failure without a message gives just the entering and leaving lines.
    if (!msg.empty())
        s += name + ": " + msg + "\n";
    return s + name + ": leaving function\n";
}

}  // namespace

TEST_F(RegistryTest, GeneratorBuildsOnceCountsAndPurgeRebuilds)
{
    // Nothing is built at install: the count starts at 0 and the first aquire runs the generator.
    ThingHandler::install("a", new ThingGen);
    Thing* first = ThingHandler::aquire("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ThingHandler::aquire("a"), first);
    EXPECT_EQ(ThingGen::built, 1);
    EXPECT_EQ(ThingHandler::refsOf("a"), 2);

    ThingHandler::release(first);
    ThingHandler::release(first);
    EXPECT_EQ(ThingHandler::refsOf("a"), 0);
    EXPECT_EQ(Thing::alive, 1);  // release never frees

    // Purge frees the object, whose count is 0, but keeps the entry and its generator, so the next
    // aquire builds a second one.
    ThingHandler::purge();
    EXPECT_EQ(Thing::alive, 0);
    EXPECT_NE(ThingHandler::aquire("a"), nullptr);
    EXPECT_EQ(ThingGen::built, 2);
}

TEST_F(RegistryTest, FailuresTraceExactLines)
{
    auto* held = new Thing;
    ThingHandler::install("t", held);
    // An entry with neither object nor generator can be installed; it is aquire that fails on it.
    ThingHandler::install("empty", static_cast<Thing*>(nullptr));
    struct Case {
        const char* name;
        void (*run)(Thing*);
        std::string trace;
    };
    // A refused install differs by kind: the stack object must be left alone, while the refused
    // generator has to be deleted, or TearDown would find it alive. The negative-references case
    // comes last because it changes the count of the held object.
    const Case cases[] = {
        {"taken name (bt)",
         [](Thing*) {
             Thing other;
             ThingHandler::install("t", &other);
         },
         scope("ThingHandler::install(bt) - taken name", "t")},
        {"taken name (bg)", [](Thing*) { ThingHandler::install("t", new ThingGen); },
         scope("ThingHandler::install(bg) - taken name", "t")},
        {"unknown name", [](Thing*) { ThingHandler::aquire("nope"); },
         scope("ThingHandler::aquire() - no such name", "nope")},
        {"no object or generator", [](Thing*) { ThingHandler::aquire("empty"); },
         scope("ThingHandler::aquire(name) - no object or generator", "empty")},
        {"release null", [](Thing*) { ThingHandler::release(nullptr); },
         scope("ThingHandler::release(object) - null object")},
        {"release stranger",
         [](Thing*) {
             Thing stranger;
             ThingHandler::release(&stranger);
         },
         scope("ThingHandler::release(object) - no such object")},
        {"negative references",
         [](Thing* h) {
             // An object installed directly starts at count 1, so the first release reaches 0
             // silently and the second reaches -1 and traces.
             ThingHandler::release(h);
             ThingHandler::release(h);
         },
         scope("ThingHandler::release(object) - negative references")},
    };
    for (const auto& c : cases) {
        CaptureTrace cap;
        c.run(held);
        EXPECT_EQ(cap.text(), c.trace) << c.name;
    }
    EXPECT_EQ(ThingHandler::aquire("t"), held);  // first entry untouched
    EXPECT_EQ(ThingHandler::refsOf("t"), 0);     // 1, -2 by the two releases, +1
}

TEST_F(RegistryTest, RemoveByPrefixTakesAdjacentEntriesAndKeepsPartialMatches)
{
    // x and y sit next to each other, so a loop that steps on after erasing would skip y.
    // "maps/ab" matches up to the slash and must stay.
    for (const char* n : {"maps/a/x", "maps/a/y", "maps/ab", "maps/b", "maps/a/z"})
        ThingHandler::install(n, new Thing);
    ThingHandler::removeByPrefix("maps/a/");
    EXPECT_EQ(ThingHandler::size(), 2u);
    EXPECT_GE(ThingHandler::find("maps/ab"), 0);
    EXPECT_GE(ThingHandler::find("maps/b"), 0);
    EXPECT_EQ(Thing::alive, 2);
}

TEST_F(RegistryTest, ClearFreesObjectsAndGenerators)
{
    // Three states are covered: a ready object, a generator that has built, and one that never
    // ran. Clear frees them although "a" and "b" still have a count of 1.
    ThingHandler::install("a", new Thing);
    ThingHandler::install("b", new ThingGen);
    ThingHandler::install("c", new ThingGen);
    ThingHandler::aquire("b");
    ThingHandler::clear();
    EXPECT_EQ(Thing::alive, 0);
    EXPECT_EQ(ThingGen::alive, 0);
    EXPECT_EQ(ThingHandler::size(), 0u);
}

TEST_F(RegistryTest, DebugListsEntries)
{
    ThingHandler::install("g", new ThingGen);
    CaptureTrace cap;
    ThingHandler::debug();
    EXPECT_EQ(cap.text(), scope("ThingHandler::debug", "0 g 0 0"));
}

TEST(RefCountedRegistry, RegistryHoldsOneReference)
{
    auto* c = new Counted;
    // A new Counted starts at 0, so this makes 1 and the install below makes 2.
    c->addRef();  // the creator's own
    CountedHandler::install("c", c);
    EXPECT_EQ(c->refs(), 2);
    c->dropRef();
    CountedHandler::purge();  // count 1 (installer): kept
    EXPECT_EQ(Counted::alive, 1);
    // Clear drops the last reference, and that deletes the object.
    CountedHandler::clear();
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ByteHandler, QuietAquireAndAcquireByObject)
{
    ByteHandler::clear();
    auto* bytes = new unsigned char[4];
    ByteHandler::install("mesh", bytes);
    {
        CaptureTrace cap;
        EXPECT_EQ(ByteHandler::aquire("none", true), nullptr);
        EXPECT_EQ(cap.text(), "");
    }
    {
        CaptureTrace cap;
        EXPECT_EQ(ByteHandler::aquire("none"), nullptr);
        EXPECT_EQ(cap.text(), scope("ByteHandler::aquire() - no such name", "none"));
    }
    // Finds the entry by its pointer instead of its name and raises the count from 1 to 2. The two
    // spellings are separate functions.
    EXPECT_EQ(ByteHandler::acquire(bytes), bytes);
    EXPECT_EQ(ByteHandler::refsOf("mesh"), 2);
    {
        CaptureTrace cap;
        unsigned char other[1];
        EXPECT_EQ(ByteHandler::acquire(other), nullptr);
        EXPECT_EQ(ByteHandler::acquire(nullptr), nullptr);
        // The text is matched exactly, including the two spellings: the stranger is reported under
        // aquire, the null under acquire.
        EXPECT_EQ(cap.text(), scope("ByteHandler::aquire(object) - no such object") +
                                  scope("ByteHandler::acquire(object) - null object"));
    }
    ByteHandler::clear();
}

class ConfigHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old = std::filesystem::current_path();
        // The process id keeps test runs at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("cv_cfgh_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "data/cars");
        std::ofstream(dir / "data/cars/CopScout.cfg") << "mass = 1500\n";
        // Lies beside the data folder, so a name that climbs out of it would find a real file and
        // the test would notice.
        std::ofstream(dir / "secret.cfg") << "password = \"x\"\n";
        // The handler looks for data relative to the current folder, so the move must come before
        // any lookup.
        std::filesystem::current_path(dir);
        ConfigHandler::clearForTests();
    }
    void TearDown() override
    {
        ConfigHandler::clearForTests();
        // Leave the folder before deleting it, so that the process is not left in a removed
        // directory.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path old, dir;
};

TEST_F(ConfigHandlerTest, LoadsUnknownNamesFromData)
{
    CaptureTrace cap;
    ConfigFile* f = ConfigHandler::aquire("cars/CopScout");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFloat("mass"), 1500);
    // Installing counts 1 and the aquire itself 1 more. The second aquire finds the entry, so it
    // adds 1 without another trace.
    EXPECT_EQ(ConfigHandler::refsOf("cars/CopScout"), 2);
    EXPECT_EQ(ConfigHandler::aquire("cars/CopScout"), f);
    EXPECT_EQ(ConfigHandler::refsOf("cars/CopScout"), 3);
    EXPECT_EQ(cap.text(), scope("ConfigHandler::aquire() - no such name, attempting to install.", "cars/CopScout"));
}

TEST_F(ConfigHandlerTest, MissingAndEscapingNamesGiveNull)
{
    // The first name is well formed but has no file; the others climb out, are absolute, use a
    // backslash or are empty.
    const char* names[] = {"cars/None", "../secret", "cars/../../secret", "/etc/passwd", "cars\\x", ""};
    for (const char* n : names) {
        CaptureTrace cap;
        EXPECT_EQ(ConfigHandler::aquire(n), nullptr) << n;
        // A failed load must not leave an entry behind, or the next aquire would find the name and
        // skip the load.
        EXPECT_LT(ConfigHandler::find(n), 0) << n;
    }
}
