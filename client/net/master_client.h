#pragma once
// The pieces of the master-server exchange that need no connection: how the server
// table's cells are shown and how a "Host" cell becomes an address.

#include <string>
#include <vector>

#include "platform/net/database.h"

namespace MasterClient {

// A cell as the server list shows it: a number in decimal with a blank before a
// non-negative value, right-aligned to five characters; a text as it is; else " ".
std::string cellText(net::Table::ColumnType type, const net::Table::Cell& cell);
// "a.b.c.d:port" with a port of 1 to 65535; false for anything else.
bool parseHost(const std::string& text, net::PlayerID& out);
// The texts of one row, and the addresses of its "Host" cells appended to addresses.
std::vector<std::string> rowTexts(const net::Table& table, const net::Table::Row& row,
                                  std::vector<net::PlayerID>& addresses);

}  // namespace MasterClient
