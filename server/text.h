#pragma once
// Small text helpers of the server: numbers typed or configured, names that reach logs,
// file names and the master table.

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The nine characters that may not appear in a server name.
inline constexpr std::string_view invalidNameChars = "\\/:*?\"<>|";

// The decimal integer at the start of the text (leading blanks and a sign allowed, reading
// stops at the first character that is not a digit), or the fallback when there is none.
// Values beyond the int range are clamped to it.
int toInt(std::string_view text, int fallback);
std::string toString(int64_t value);
bool isForbiddenNameChar(char c);
// Trimmed, every forbidden character replaced by an underscore.
std::string sanitizeServerName(std::string_view name);
// A float setting as an int: truncated toward zero, clamped to the int range, NaN as 0.
int settingToInt(float value);
// One file-name component taken from a setting (a weapon or car name): not empty, no
// path separators, no control characters, not starting with a dot.
bool isSafeFileStem(std::string_view name);
// A map-list file name: a relative path ending in ".txt"; with bare, one component only.
bool isMapListName(std::string_view name, bool bare);
// Text from players as it may go into a log line: control characters become '?'.
std::string printable(std::string_view text);

}  // namespace server
