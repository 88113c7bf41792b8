#pragma once
// The log lines of networking and the packet handler: one traced line each, under the
// scope that writes it. A test may also watch them.

#include <functional>
#include <string>

namespace NetLog {

void line(const char* scope, const std::string& text);
// Tests: every line is also given to the watcher (any thread); empty removes it.
void setWatcher(std::function<void(const std::string&)> watcher);

}  // namespace NetLog
