#include "client/game/car_links.h"

#include "client/gui/game_gui.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "protocol/player_info.h"
#include "objects/car_hooks.h"

namespace {

void sendShotMessage(const ShotMessage& shot)
{
    NetClient::sendShot(shot.firing, shot.shotCount, shot.randomCursor, shot.hardpoint, shot.origin, shot.velocity);
}

void bookLocalDeath(int attackerIndex)
{
    {
        // In the pursuit game the server drops the pursued player when the pursued one dies
        // and on any suicide; a player killed by another while not pursued leaves the
        // pursued player as it is (the server keeps it, and so must the scores here).
        NetGui::Lock lock;
        if (NetClient::gameMode == protocol::RABBIT) {
            const int own = NetClient::localPlayer.index;
            const bool suicide = attackerIndex < 0 || attackerIndex == own;
            if (suicide || (own >= 0 && NetClient::rabbitIndex == own))
                NetClient::rabbitIndex = -1;
        }
    }
    NetClient::onLocalDeath(attackerIndex);
}

}  // namespace

void installCarLinks()
{
    carLinks.centerMessage = &GameGUI::setCenterMessage;
    carLinks.shot = &sendShotMessage;
    carLinks.breakPart = &NetClient::sendBreak;
    carLinks.damage = &NetClient::sendDamage;
    carLinks.localDeath = &bookLocalDeath;
}
