#include "protocol/master_address.h"

#include <cmath>

#include "core/config_file.h"

#ifndef CV_MASTER_HOST
#define CV_MASTER_HOST "127.0.0.1"
#endif
#ifndef CV_MASTER_PORT
#define CV_MASTER_PORT 63500
#endif

namespace protocol {

const char* const DEFAULT_MASTER_HOST = CV_MASTER_HOST;
const uint16_t DEFAULT_MASTER_PORT = CV_MASTER_PORT;

namespace {
constexpr std::size_t MAX_HOST_LENGTH = 253;  // the longest DNS name

bool isHostText(const std::string& host)
{
    if (host.empty() || host.size() > MAX_HOST_LENGTH)
        return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}
}  // namespace

MasterAddress masterAddressFrom(const ConfigFile& settings, std::vector<std::string>& problems)
{
    MasterAddress address;
    const std::string host = settings.getString("masterHost", DEFAULT_MASTER_HOST);
    if (isHostText(host))
        address.host = host;
    else
        problems.push_back("masterHost \"" + host.substr(0, 64) + "\" is not a host name, using " +
                           DEFAULT_MASTER_HOST + ".");
    const float port = settings.getFloat("masterPort", static_cast<float>(DEFAULT_MASTER_PORT));
    if (std::isfinite(port) && std::trunc(port) >= 1.0f && std::trunc(port) <= 65535.0f)
        address.port = static_cast<uint16_t>(port);
    else
        problems.push_back("masterPort is outside 1 to 65535, using " + std::to_string(DEFAULT_MASTER_PORT) + ".");
    return address;
}

}  // namespace protocol
