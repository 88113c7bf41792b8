#include "server/master.h"

namespace server {

void registerWithMaster(Lock&) {}

void expireVerifications() {}

void updateMaster(Lock&) {}

void drainMasterPeer(Lock&) {}

}  // namespace server
