// The master server's table reply as the client's server list shows it
// (ID_DATABASE_QUERY_REPLY behind its identifier): every row gives one text per column,
// each valid UTF-8 without control characters, a number as at most eleven characters, and
// a "Host" cell becomes an address only with a port of 1 to 65535. The input read as a
// "Host" text on its own obeys the same rule.

#include <string>
#include <vector>

#include "client/net/master_client.h"
#include "tests/fuzz/fuzz.h"

namespace {

bool shownText(const std::string& t)
{
    const auto* s = reinterpret_cast<const unsigned char*>(t.data());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (s[i] < 0x20 || s[i] == 0x7F)
            return false;
        if (s[i] < 0x80)
            continue;
        const std::size_t len = (s[i] & 0xE0) == 0xC0 ? 2 : (s[i] & 0xF0) == 0xE0 ? 3 : (s[i] & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > t.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += len - 1;
    }
    return true;
}

void host(const std::string& text)
{
    net::PlayerID id;
    if (MasterClient::parseHost(text, id))
        FUZZ_CHECK(id.port >= 1 && text.find(':') != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    host(std::string(reinterpret_cast<const char*>(data), size));
    net::Table table;
    if (!net::DeserializeTable(data, size, table))
        return 0;
    std::vector<net::PlayerID> addresses;
    std::size_t hosts = 0;
    for (const auto& row : table.GetRows()) {
        const std::size_t before = addresses.size();
        const std::vector<std::string> texts = MasterClient::rowTexts(table, row, addresses);
        FUZZ_CHECK(texts.size() == table.GetColumnCount());
        for (std::size_t k = 0; k < texts.size(); ++k) {
            FUZZ_CHECK(shownText(texts[k]));
            if (table.GetColumns()[k].type == net::Table::NUMERIC)
                FUZZ_CHECK(texts[k].size() >= 5 && texts[k].size() <= 11);
            if (table.GetColumns()[k].name == "Host")
                ++hosts;
        }
        FUZZ_CHECK(addresses.size() - before <= texts.size());
    }
    FUZZ_CHECK(addresses.size() <= hosts);
    for (const net::PlayerID& id : addresses)
        FUZZ_CHECK(id.port >= 1);
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    // The master's table as the game servers fill it.
    net::Table t;
    t.AddColumn("Host", net::Table::STRING);
    t.AddColumn("Name", net::Table::STRING);
    t.AddColumn("Map", net::Table::STRING);
    t.AddColumn("Players", net::Table::NUMERIC);
    t.AddColumn("Maxplayers", net::Table::NUMERIC);
    t.AddColumn("Blob", net::Table::BINARY);
    const char* hosts[] = {"192.0.2.5:23500", "198.51.100.7:1", "203.0.113.9:65536"};
    for (uint32_t id = 0; id < 3; ++id) {
        net::Table::Row* r = t.AddRow(id + 1);
        r->cells[0].Set(hosts[id]);
        r->cells[1].Set(id == 1 ? "caf\xC3\xA9\tbar" : "My Server");
        r->cells[2].Set("canyon");
        r->cells[3].Set(static_cast<double>(id) - 1.5);
        r->cells[4].Set(1e12);
    }
    std::vector<uint8_t> bytes;
    net::SerializeTable(t, bytes);
    seeds.add(bytes);
    seeds.add(std::string_view("10.0.0.1:23500"));
}
