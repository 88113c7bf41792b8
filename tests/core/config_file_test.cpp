/*
 * Feeds texts to the config parser and compares the outcome as a one-line dump of its maps for
 * numbers, strings and vectors, which keeps a grammar case to one table row. Other tests load a
 * file over defaults, check lengths and clearing, and use CaptureTrace to compare what is traced
 * for missing keys and files. The last test cuts and damages a shipped car file, which it finds
 * relative to the working directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "capture.h"
#include "core/config_file.h"

namespace {

// A readable dump of all three maps, e.g. "f:a=1 s:b=x v:c=(1,2,3)".
std::string dump(const ConfigFile& c)
{
    std::ostringstream o;
    // Keeps the dot as decimal point whatever the global locale says.
    o.imbue(std::locale::classic());
    for (auto& [k, v] : c.floatMap())
        o << "f:" << k << '=' << v << ' ';
    for (auto& [k, v] : c.stringMap())
        o << "s:" << k << "=[" << v << "] ";
    for (auto& [k, v] : c.vecMap())
        o << "v:" << k << "=(" << v.x << ',' << v.y << ',' << v.z << ") ";
    std::string s = o.str();
    if (!s.empty())
        s.pop_back();
    return s;
}

std::string parse(const std::string& text)
{
    ConfigFile c;
    c.loadFromMemory(static_cast<int32_t>(text.size()), text.data());
    return dump(c);
}

}  // namespace

TEST(ConfigFile, Grammar)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // A key is made of letters, and the next character that is not a blank is the separator, even
    // a digit: in "port 1024" that is the 1, and 24 is left as the value. Of the plain words here
    // only an exact "true" counts as 1. Each type has its own map, so a key can hold a number and
    // a text at once, while within a map the later value wins. A value that cannot be read ends
    // the parse and keeps what came before.
    const Case cases[] = {
        {"port=1024", "f:port=1024"},
        {"port = 1024", "f:port=1024"},
        {"port:1024", "f:port=1024"},
        {"port 1024", "f:port=24"},  // the first digit is the separator
        {"name = \"My  Server\"", "s:name=[My  Server]"},
        {"map = canyon", "f:map=0"},
        {"on = true", "f:on=1"},
        {"on = TRUE", "f:on=0"},
        {"on = true;", "f:on=0"},
        {"on = false", "f:on=0"},
        {"col = (1, 2.5, -3)", "v:col=(1,2.5,-3)"},
        {"col = (1 2 3)", ""},  // without commas the vector cannot be read: parse ends
        {"a=1 b=2", "f:a=1 f:b=2"},
        {"a=1 // remark\nb=2", "f:a=1 f:b=2"},
        {"# comment a=5\nb=2", "f:b=2"},
        {"; a=5\n/ b=3\n1c=3\n_d=4\ne=5", "f:e=5"},
        {"a=1\na=2", "f:a=2"},
        {"a=1\na=\"x\"", "f:a=1 s:a=[x]"},
        {"a=1\r\nb=\"q\"\r\nc=(1,2,3)\r\n", "f:a=1 s:b=[q] v:c=(1,2,3)"},
        {"s=\"two\r\nlines\"", "s:s=[two\r\nlines]"},
        {"\xEF\xBB\xBF" "first=1\nsecond=2", "f:second=2"},  // a byte-order mark makes the first line a comment
        {"a_b=3", "f:a=0"},  // the underscore is the separator, then "b" is a word value... stored as 0
        {"a=1 b=-x c=3", "f:a=1"},  // an unreadable number ends the parse
        {"a=1 b=. c=3", "f:a=1"},
        {"a=1 v=(1,2", "f:a=1"},
        {"a=\"open quote", "s:a=[open quote]"},
        {"key", ""},
        {"key=", ""},
        {"x=1e3 y=-2.5e-1 z=+4", "f:x=1000 f:y=-0.25 f:z=4"},
        {"a=1e99", ""},  // out of float range: cannot be read
        {"\xC3\xA9t\xC3\xA9=1\nb=2", "f:b=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << "text: " << c.text;
}

TEST(ConfigFile, CrLfReadsLikeLf)
{
    EXPECT_EQ(parse("a=1\r\nname=\"x y\"\r\nc=(1,2,3)\r\n"), parse("a=1\nname=\"x y\"\nc=(1,2,3)\n"));
}

TEST(ConfigFile, LoadKeepsDefaultsAndReportsMissingFile)
{
    auto dir = std::filesystem::temp_directory_path() / "cv_config_test";
    std::filesystem::create_directories(dir);
    auto path = (dir / "s.cfg").string();
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before load() opens it.
    std::ofstream(path) << "width = 800\nname = \"Me\"\n";

    ConfigFile c;
    // Defaults are set first; load() then replaces only the keys the file names, so height keeps
    // 768.
    c.setFloat("width", 1024);
    c.setFloat("height", 768);
    c.setString("name", "Player");
    ASSERT_TRUE(c.load(path));
    EXPECT_EQ(c.getFloat("width"), 800);
    EXPECT_EQ(c.getFloat("height"), 768);
    EXPECT_EQ(c.getString("name"), "Me");

    CaptureTrace cap;
    std::string missing = (dir / "none.cfg").string();
    EXPECT_FALSE(c.load(missing));
    EXPECT_EQ(cap.text(), "Unable to open config file!: entering function\nUnable to open config file!: " + missing +
                              "\nUnable to open config file!: leaving function\n");
    EXPECT_EQ(c.getFloat("width"), 800);
    std::filesystem::remove_all(dir);
}

TEST(ConfigFile, GettersTraceOnlyWithoutDefault)
{
    ConfigFile c;
    c.setFloat("a", 2);
    struct Case {
        const char* name;
        std::string (*run)(ConfigFile&);
        const char* result;
        const char* trace;
    };
    const Case cases[] = {
        {"float present", [](ConfigFile& f) { return std::to_string(f.getFloat("a")); }, "2.000000", ""},
        {"float default", [](ConfigFile& f) { return std::to_string(f.getFloat("b", 5.0f)); }, "5.000000", ""},
        {"float missing", [](ConfigFile& f) { return std::to_string(f.getFloat("b")); }, "-185032.000000",
         "ConfigFile::getFloat: entering function\nConfigFile::getFloat: could not find: b\n"
         "ConfigFile::getFloat: leaving function\n"},
        {"string default", [](ConfigFile& f) { return f.getString("s", "d"); }, "d", ""},
        {"string missing", [](ConfigFile& f) { return f.getString("s"); }, "",
         "ConfigFile::getString: entering function\nConfigFile::getString: could not find: s\n"
         "ConfigFile::getString: leaving function\n"},
        {"vector missing", [](ConfigFile& f) { return std::to_string(f.getVec("v").x); }, "0.000000",
         "ConfigFile::getVec: entering function\nConfigFile::getVec: could not find: v\n"
         "ConfigFile::getVec: leaving function\n"},
    };
    for (const auto& k : cases) {
        // A fresh capture for each case, with the getter run before the text is read, so the trace
        // belongs to this call alone.
        CaptureTrace cap;
        EXPECT_EQ(k.run(c), k.result) << k.name;
        EXPECT_EQ(cap.text(), k.trace) << k.name;
    }
    // This value comes back for a missing number, so a caller cannot tell it from a stored
    // -185032.
    EXPECT_EQ(ConfigFile::NO_DEFAULT, -185032.0f);
}

TEST(ConfigFile, MemoryLengthIsBounded)
{
    const char text[] = "a=1 b=2";
    struct Case {
        int32_t length;
        size_t available;
        const char* expected;
    };
    // The second value is the number of bytes there are, 7 without the terminator. A length that
    // is negative or goes beyond it yields nothing, not the part that would fit.
    const Case cases[] = {
        {3, sizeof text - 1, "f:a=1"},  // exactly that many bytes
        {7, sizeof text - 1, "f:a=1 f:b=2"},
        {-1, sizeof text - 1, ""},
        {100, sizeof text - 1, ""},  // beyond the buffer: nothing
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        CaptureTrace cap;
        ConfigFile f;
        f.loadFromMemory(c.length, text, c.available);
        EXPECT_EQ(dump(f), c.expected) << c.length;
    }
}

TEST(ConfigFile, ClearEmptiesAllMaps)
{
    ConfigFile c;
    // The text is exactly 22 bytes long, the three blanks at the end included.
    c.loadFromMemory(22, "a=1 b=\"x\" c=(1,2,3)   ");
    EXPECT_NE(dump(c), "");
    c.clear();
    EXPECT_EQ(dump(c), "");
}

// Settings and car files come from servers too: a shipped file cut short after any line
// keeps every key before the cut; damaged at random (its own characters put anywhere,
// random bytes, cut anywhere) it always parses to its end.
TEST(ConfigFile, DamagedFilesParseToTheirEnd)
{
    std::ifstream in("data/cars/CopScout.cfg", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string original = all.str();
    // A file that could not be opened leaves the text empty and stops the test here.
    ASSERT_GT(original.size(), 100u);
    ConfigFile clean;
    clean.loadFromMemory(static_cast<int32_t>(original.size()), original.data());
    ASSERT_GT(clean.floatMap().size(), 40u);

    std::size_t previous = 0;
    // Cuts before each line end in turn. The count of numbers may not fall from one cut to the
    // next, and each number read must equal that of the whole file.
    for (std::size_t end = original.find('\n'); end != std::string::npos; end = original.find('\n', end + 1)) {
        ConfigFile head;
        head.loadFromMemory(static_cast<int32_t>(end), original.data());
        EXPECT_GE(head.floatMap().size(), previous);
        previous = head.floatMap().size();
        for (const auto& [key, value] : head.floatMap())
            EXPECT_EQ(clean.getFloat(key), value) << key;
    }
    // The last cut, at the final line end, must already hold every number.
    EXPECT_EQ(previous, clean.floatMap().size());

    const std::string alphabet = "=\"(),;#/ \n\r\t0123456789.-+eE\\";
    // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
    std::mt19937 rng(77);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    CaptureTrace quiet;
    std::size_t keys = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text = original;
        for (std::size_t k = 1 + below(6); k > 0; --k) {
            const std::size_t at = below(text.size());
            if (below(8) == 0)
                text.resize(at);
            else
                text[at] = below(3) == 0 ? static_cast<char>(rng()) : alphabet[below(alphabet.size())];
        }
        ConfigFile c;
        c.loadFromMemory(static_cast<int32_t>(text.size()), text.data());
        keys += c.floatMap().size();
    }
    // On average more than 10 numbers a round must survive, of the more than 40 in the whole file.
    EXPECT_GT(keys, 2000u * 10) << "damaged files keep most of their keys";
}
