/*
 * Converts and checks text and numbers that come from settings, commands and players. The
 * functions keep no state; the integer conversions clamp to the int range, and the name checks
 * answer yes or no without changing the name.
 */
#include "server/text.h"

#include <climits>
#include <cmath>

#include "core/strings.h"

namespace server {

int toInt(std::string_view text, int fallback)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !isDigit(static_cast<unsigned char>(text[i])))
        return fallback;
    int64_t value = 0;
    for (; i < text.size() && isDigit(static_cast<unsigned char>(text[i])); ++i) {
        // Growth stops once the value is past INT_MAX + 1, so a long run of digits cannot overflow
        // 64 bits. The remaining digits are still read, and the clamps below settle the result.
        if (value <= int64_t(INT_MAX) + 1)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string toString(int64_t value) { return std::to_string(value); }

bool isForbiddenNameChar(char c) { return c != '\0' && invalidNameChars.find(c) != std::string_view::npos; }

std::string sanitizeServerName(std::string_view name)
{
    std::string s = trim(name);
    for (char& c : s)
        if (isForbiddenNameChar(c))
            c = '_';
    return s;
}

int settingToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // As a float this limit rounds up to 2147483648, so the comparison also catches that value,
    // which an int cannot hold.
    if (value >= 2147483647.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(value);
}

bool isSafeFileStem(std::string_view name)
{
    if (name.empty() || name.front() == '.')
        return false;
    // Read as unsigned, so bytes above 0x7f, as in UTF-8 names, are not mistaken for control
    // characters.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool isMapListName(std::string_view name, bool bare)
{
    // The size check refuses a bare ".txt" with no name before it.
    if (!endsWith(name, ".txt") || name.size() <= 4 || !isSafeRelativeName(name))
        return false;
    if (bare && name.find('/') != std::string_view::npos)
        return false;
    return name.front() != '.';
}

std::string printable(std::string_view text)
{
    std::string s(text);
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return s;
}

}  // namespace server
