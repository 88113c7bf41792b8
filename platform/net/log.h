#pragma once
// The layer's own log lines (dropped messages, refused names). Internal.

#include <string>

namespace net {
void netLog(const std::string& line);
}
