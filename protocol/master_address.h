#pragma once
// Where both programs find the master server: the settings "masterHost" and "masterPort"
// (the server's configuration file, the client's settings file), with the values the
// build was configured with as their defaults.

#include <cstdint>
#include <string>
#include <vector>

class ConfigFile;

namespace protocol {

extern const char* const DEFAULT_MASTER_HOST;
extern const uint16_t DEFAULT_MASTER_PORT;

struct MasterAddress {
    std::string host = DEFAULT_MASTER_HOST;
    uint16_t port = DEFAULT_MASTER_PORT;
};

// The address the settings name. A host that cannot be one (empty, over 253 characters,
// blanks or control characters in it) or a port outside 1 to 65535 gives the default
// instead, and a line for the log in problems.
MasterAddress masterAddressFrom(const ConfigFile& settings, std::vector<std::string>& problems);

}  // namespace protocol
