#pragma once
// Text helpers and the token readers that the scene, material and sound readers share.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Classic-locale character classes; bytes above 127 are neither.
inline bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

std::string floatToString(float value, int decimals);
bool startsWith(std::string_view prefix, std::string_view text);
bool endsWith(std::string_view text, std::string_view suffix);
std::string trim(std::string_view text);
void split(std::string_view text, std::string_view delimiters, std::vector<std::string>& out);

// Longest word the token readers return; longer words are cut and the rest skipped,
// so a hostile file cannot grow one word without bound.
constexpr std::size_t MAX_WORD_LENGTH = 1024;

void skipWhitespace(std::istream& in);
std::string readWord(std::istream& in);
void skipBlock(std::istream& in);
bool findSceneSection(std::istream& in);
std::string readDelimitedWord(std::istream& in);
float readDelimitedFloat(std::istream& in);
bool readDelimitedBool(std::istream& in);
// One number in the classic decimal syntax, whatever locale the stream has.
bool readFloat(std::istream& in, float& out);

// A name from outside that becomes part of a path: no "..", no leading "/", no "\",
// no control characters, not empty.
bool isSafeRelativeName(std::string_view name);
// One path component of letters, digits, "_" and "-".
bool isPlainName(std::string_view name);

// Fixed-width text fields: a full field has no terminator.
std::string readFixedText(const char* field, std::size_t width);
void writeFixedText(char* field, std::size_t width, std::string_view text);
