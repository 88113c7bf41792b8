/*
 * Checks the text helpers: number formatting, trimming and splitting, the stream readers for
 * braced text, name checks and fixed-width fields. The stream tests look at two things, the value
 * returned and what is still unread, because a reader that takes one character too many breaks the
 * reader after it. They run a reader first and then collect the remainder with rest.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "core/strings.h"

namespace {
std::string rest(std::istream& in)
{
    in.clear();
    // Reads the buffer directly and skips no whitespace, so a leading blank left by a reader shows
    // up in the result.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Strings, FloatToString)
{
    struct Case {
        float v;
        int decimals;
        const char* expected;
    };
    // Decimals are held to 0 to 9: 12 gives nine places and -3 gives none. 0.125 and 2.5 are exact
    // ties and round to the even digit, 0.12 and 2.
    const Case cases[] = {
        {3, 0, "3"}, {1, 12, "1.000000000"}, {0.125f, 2, "0.12"}, {-2.5f, 1, "-2.5"}, {1e10f, 0, "10000000000"},
        {2.5f, -3, "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatToString(c.v, c.decimals), c.expected) << c.v << " " << c.decimals;
}

TEST(Strings, PrefixSuffixTrimSplit)
{
    // Argument order differs: startsWith takes the prefix first, endsWith takes the suffix last.
    EXPECT_TRUE(startsWith("", "abc"));
    EXPECT_TRUE(startsWith("ab", "abc"));
    EXPECT_FALSE(startsWith("abcd", "abc"));
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_TRUE(endsWith("map.zip", ".zip"));
    EXPECT_FALSE(endsWith("zip", ".zip"));
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("a"), "a");
    EXPECT_EQ(trim(" \t x y \r\n"), "x y");
    // The old content checks that split replaces the vector instead of appending to it.
    std::vector<std::string> out{"stale"};
    split(",a,,b c,", ",", out);
    // Empty pieces from leading, doubled and trailing separators are dropped, while blanks inside
    // or around a piece are kept.
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b c"}));
    split(" M79 , Minigun", ",", out);
    EXPECT_EQ(out, (std::vector<std::string>{" M79 ", " Minigun"}));
    split("", ",", out);
    EXPECT_TRUE(out.empty());
}

TEST(Strings, TokenReaders)
{
    struct Case {
        const char* name;
        const char* input;
        std::string (*run)(std::istream&);
        const char* result;
        const char* rest;
    };
    // readWord stops in front of a brace and consumes nothing when the input does not start with a
    // letter. The delimited readers consume their closing brace and stop right after it. A bool
    // other than "true" reads as false, but its block is still consumed.
    const Case cases[] = {
        {"word before brace", "Name{x}", [](std::istream& i) { return readWord(i); }, "Name", "{x}"},
        {"brace first", "{Name}", [](std::istream& i) { return readWord(i); }, "", "{Name}"},
        {"last word", "  Scene", [](std::istream& i) { return readWord(i); }, "Scene", ""},
        {"digits and slash", "tex/rock2.png next", [](std::istream& i) { return readWord(i); }, "tex/rock2.png",
         " next"},
        {"not a letter", "5abc", [](std::istream& i) { return readWord(i); }, "", "5abc"},
        {"delimited word", " { box } tail", [](std::istream& i) { return readDelimitedWord(i); }, "box", " tail"},
        {"delimited word tight", "{box}", [](std::istream& i) { return readDelimitedWord(i); }, "box", ""},
        {"delimited float", "{ 2.5 }x", [](std::istream& i) { return std::to_string(readDelimitedFloat(i)); },
         "2.500000", "x"},
        {"bool true", "{ true }", [](std::istream& i) { return std::string(readDelimitedBool(i) ? "1" : "0"); }, "1",
         ""},
        {"bool capital", "{True}", [](std::istream& i) { return std::string(readDelimitedBool(i) ? "1" : "0"); }, "0",
         ""},
        {"skip nested block", "{ a { b } c } after",
         [](std::istream& i) {
             // The inner pair must be counted: depth goes 1, 2, 1, 0, and stopping at the first
             // closing brace would leave " c } after".
             skipBlock(i);
             return std::string();
         },
         "", " after"},
        {"skip unterminated block", "{ a { b ",
         [](std::istream& i) {
             // With no closing brace the end of input has to stop the loop.
             skipBlock(i);
             return std::string();
         },
         "", ""},
        {"scene after other sections", "Textures { a { b } } Scene { x }",
         [](std::istream& i) { return std::string(findSceneSection(i) ? "1" : "0"); }, "1", " { x }"},
        {"no scene", "Textures { a } Other { b }",
         [](std::istream& i) { return std::string(findSceneSection(i) ? "1" : "0"); }, "0", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        // Must run before the next check, which drains the same stream.
        EXPECT_EQ(c.run(in), c.result) << c.name;
        EXPECT_EQ(rest(in), c.rest) << c.name;
    }
}

TEST(Strings, WordsHaveALengthBound)
{
    std::string huge(MAX_WORD_LENGTH * 3, 'a');
    std::istringstream in(huge + " next");
    EXPECT_EQ(readWord(in).size(), MAX_WORD_LENGTH);
    // The surplus letters of the long word are thrown away. Left in the stream, they would come
    // back here as another word.
    EXPECT_EQ(readWord(in), "next");
}

TEST(Strings, NumbersUseTheClassicLocaleAlways)
{
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::istringstream in("{ 1.5 }");
    // The locale owns the facet and deletes it. With a comma as decimal point, a reader that
    // followed the stream's locale would stop at the dot and return 1.
    in.imbue(std::locale(std::locale::classic(), new Comma));
    EXPECT_FLOAT_EQ(readDelimitedFloat(in), 1.5f);
}

TEST(Strings, SafeNames)
{
    struct Case {
        const char* name;
        bool relative, plain;
    };
    // A single dot or a blank is allowed in a relative name, but a ".." part is not. A plain name
    // is stricter and also rules out slashes, dots and blanks.
    const Case cases[] = {
        {"canyon", true, true},        {"cars/CopScout", true, false}, {"weapons/Sniper .50cal", true, false},
        {"../etc", false, false},      {"a/../b", false, false},       {"/abs", false, false},
        {"a\\b", false, false},        {"", false, false},             {"new\nline", false, false},
        {"map_2-b", true, true},       {"a b", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeRelativeName(c.name), c.relative) << c.name;
        EXPECT_EQ(isPlainName(c.name), c.plain) << c.name;
    }
}

TEST(Strings, FixedWidthFields)
{
    char field[8];
    writeFixedText(field, sizeof field, "abcdefghij");
    EXPECT_EQ(std::string(field, 8), "abcdefgh");  // cut, no terminator
    // A full field has no terminator, so the reader must stop at the field width.
    EXPECT_EQ(readFixedText(field, sizeof field), "abcdefgh");
    writeFixedText(field, sizeof field, "ab");
    // The rest of the field is zeroed, so nothing of the longer text remains. The explicit length
    // is needed because a string built from a bare literal ends at its first zero.
    EXPECT_EQ(std::string(field, 8), std::string("ab\0\0\0\0\0\0", 8));
    EXPECT_EQ(readFixedText(field, sizeof field), "ab");
}
