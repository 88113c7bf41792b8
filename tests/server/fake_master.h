#pragma once
// A master-server link for in-process tests: the test decides when the master accepts,
// answers or drops the connection, and reads back every row the server wrote.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/link.h"

struct RowWrite {
    std::string table;
    net::RowUpdateMode mode;
    bool hasRowId;
    uint32_t rowId;
    std::vector<net::DatabaseCellUpdate> cells;

    const net::Table::Cell* cell(const std::string& column) const
    {
        for (const auto& c : cells)
            if (c.columnName == column)
                return &c.cellValue;
        return nullptr;
    }
};

class FakeMaster : public server::MasterLink {
public:
    int starts = 0;
    int connects = 0;
    bool active = false;
    net::PlayerID seenAs;  // our address as this master sees it
    net::PlayerID external = net::UNASSIGNED_PLAYER_ID;
    std::deque<net::Packet*> inbox;
    std::vector<RowWrite> rows;

    FakeMaster() { net::PlayerID::fromString("198.51.100.7", 40001, seenAs); }
    ~FakeMaster() override
    {
        for (net::Packet* p : inbox)
            delete p;
    }

    void inject(const std::vector<uint8_t>& bytes)
    {
        net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
        p->playerIndex = 0;
        net::PlayerID::fromString("127.0.0.1", 63500, p->playerId);
        inbox.push_back(p);
    }
    void accept()
    {
        external = seenAs;
        inject({net::ID_CONNECTION_REQUEST_ACCEPTED});
    }
    void end(bool lost)
    {
        external = net::UNASSIGNED_PLAYER_ID;
        inject({static_cast<uint8_t>(lost ? net::ID_CONNECTION_LOST : net::ID_DISCONNECTION_NOTIFICATION)});
    }
    // The master's answer to a row update: 88, four zero bytes, the row id.
    void answerRowId(int32_t id)
    {
        std::vector<uint8_t> b{88, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i)));
        inject(b);
    }
    // A confirmation as the master forwards it: 84, four zero bytes, then bytes 5-21 of
    // the challenge the player was sent.
    void confirm(const std::vector<uint8_t>& challengeMessage)
    {
        std::vector<uint8_t> b{84, 0, 0, 0, 0};
        b.insert(b.end(), challengeMessage.begin() + 5, challengeMessage.end());
        inject(b);
    }

    bool start() override
    {
        ++starts;
        active = true;
        return true;
    }
    bool isActive() const override { return active; }
    bool connect(const std::string&, uint16_t) override
    {
        ++connects;
        return true;
    }
    net::PlayerID externalId() const override { return external; }
    net::Packet* receive() override
    {
        if (inbox.empty())
            return nullptr;
        net::Packet* p = inbox.front();
        inbox.pop_front();
        return p;
    }
    void release(net::Packet* packet) override { delete packet; }
    bool updateRow(const std::string& table, net::RowUpdateMode mode, bool hasRowId, uint32_t rowId,
                   const std::vector<net::DatabaseCellUpdate>& cells) override
    {
        rows.push_back({table, mode, hasRowId, rowId, cells});
        return true;
    }
    void stop() override { active = false; }
};
