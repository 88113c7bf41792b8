/*
 * Formats numbers, cuts and tests strings, and pulls tokens from a stream by peeking at a
 * character before taking it. The stream readers build on one another: skipWhitespace moves up to
 * the next token, getNonBlank and readWord take it, and the block and delimited readers are put
 * together from those. They share nothing but the stream, so each call goes on where the last one
 * stopped, and the end of the input shows as an empty word or in the stream's flags.
 */
#include "core/strings.h"

#include <cstdio>
#include <cstring>
#include <locale>

// The digit count is held to 0..9 because it is patched into the format as a single character. For
// 2.5 and 2 decimals the format becomes "%.2f", 4 characters are measured and "2.50" is returned.
std::string floatToString(float value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    char fmt[] = "%.0f";
    fmt[2] = static_cast<char>('0' + decimals);
    int n = std::snprintf(nullptr, 0, fmt, static_cast<double>(value));
    if (n < 0)
        return {};
    // One byte more than the text, for the terminator snprintf writes; the resize below drops it
    // again.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, static_cast<double>(value));
    s.resize(static_cast<size_t>(n));
    return s;
}

bool startsWith(std::string_view prefix, std::string_view text)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trim(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && isBlank(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && isBlank(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string(text.substr(b, e - b));
}

void split(std::string_view text, std::string_view delimiters, std::vector<std::string>& out)
{
    out.clear();
    size_t i = 0;
    // Runs of delimiters give no empty pieces: "a,,b" cut at "," yields "a" and "b".
    while (i < text.size()) {
        size_t b = text.find_first_not_of(delimiters, i);
        if (b == std::string_view::npos)
            break;
        size_t e = text.find_first_of(delimiters, b);
        if (e == std::string_view::npos)
            e = text.size();
        out.emplace_back(text.substr(b, e - b));
        i = e;
    }
}

void skipWhitespace(std::istream& in)
{
    while (true) {
        int c = in.peek();
        if (c == std::char_traits<char>::eof() || !isBlank(c))
            return;
        in.get();
    }
}

namespace {
// Next non-blank character, or eof.
int getNonBlank(std::istream& in)
{
    skipWhitespace(in);
    return in.get();
}
}  // namespace

std::string readWord(std::istream& in)
{
    skipWhitespace(in);
    int c = in.peek();
    std::string w;
    if (c == std::char_traits<char>::eof() || !isLetter(c))
        return w;
    while (true) {
        c = in.peek();
        if (c == std::char_traits<char>::eof() || isBlank(c) || c == '{' || c == '}')
            break;
        in.get();
        if (w.size() < MAX_WORD_LENGTH)
            w.push_back(static_cast<char>(c));
    }
    // Clears failbit but keeps eofbit, so a word that runs up to the end of the input does not
    // count as a failed read.
    if (in.eof())
        in.clear(in.rdstate() & ~std::ios::failbit);
    return w;
}

void skipBlock(std::istream& in)
{
    // Takes the block's opening brace without looking at it, which is why depth starts at 1. The
    // rest of "{ a { b } }" then moves depth to 2, 1 and 0.
    getNonBlank(in);
    int depth = 1;
    while (depth > 0) {
        int c = getNonBlank(in);
        if (c == std::char_traits<char>::eof())
            return;
        if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
    }
}

bool findSceneSection(std::istream& in)
{
    while (true) {
        skipWhitespace(in);
        std::string w;
        while (true) {
            int c = in.peek();
            if (c == std::char_traits<char>::eof() || isBlank(c))
                break;
            // Only a blank ends this word, unlike in readWord, so "Scene{" is not recognised while
            // "Scene {" is.
            in.get();
            if (w.size() < MAX_WORD_LENGTH)
                w.push_back(static_cast<char>(c));
        }
        if (w.empty())
            return false;
        if (w == "Scene")
            return true;
        skipBlock(in);
        if (!in)
            return false;
    }
}

// The closing delimiter must be a brace or stand after a blank, since readWord stops at nothing
// else.
std::string readDelimitedWord(std::istream& in)
{
    getNonBlank(in);
    std::string w = readWord(in);
    getNonBlank(in);
    return w;
}

bool readFloat(std::istream& in, float& out)
{
    // Reads into a local, so a failed read leaves out as it was; the old locale comes back on both
    // paths.
    std::locale old = in.imbue(std::locale::classic());
    float v;
    in >> v;
    in.imbue(old);
    if (in.fail())
        return false;
    out = v;
    return true;
}

float readDelimitedFloat(std::istream& in)
{
    getNonBlank(in);
    float v = 0;
    readFloat(in, v);
    getNonBlank(in);
    return v;
}

bool readDelimitedBool(std::istream& in) { return readDelimitedWord(in) == "true"; }

bool isSafeRelativeName(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    // Refuses the two dots anywhere, so "a..b" is turned down as well.
    if (name.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : name)
        if (c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool isPlainName(std::string_view name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-')
            return false;
    return true;
}

std::string readFixedText(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// Pads with zeros; width 4 turns "abcdef" into "abcd" with no terminator.
void writeFixedText(char* field, std::size_t width, std::string_view text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}
