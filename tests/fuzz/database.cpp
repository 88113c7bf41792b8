// The lightweight database's readers on one untrusted message: the table of a query reply
// and the query and row-update requests a database host reads. A table that is taken
// keeps its limits (columns, rows, text and binary lengths, unique names and ids, rows in
// id order, one finite number or text per cell) and survives its own serialised form
// unchanged; a refused one is left empty. A request that is taken keeps its limits and
// encodes to bytes that decode to the same request.

#include <cmath>
#include <set>
#include <string>

#include "platform/net/database.h"
#include "platform/net/message_ids.h"
#include "tests/fuzz/fuzz.h"

using net::Table;

namespace {

// An empty cell must hold neither text nor a number, whatever its column type. Table rows and the
// cells of a row update both go through here.
void checkCell(Table::ColumnType type, const Table::Cell& c)
{
    if (c.isEmpty) {
        FUZZ_CHECK(c.c.empty() && c.i == 0);
        return;
    }
    switch (type) {
    case Table::NUMERIC:
        FUZZ_CHECK(std::isfinite(c.i) && c.c.empty());
        break;
    case Table::STRING:
        FUZZ_CHECK(c.c.size() <= Table::MAX_STRING);
        break;
    case Table::BINARY:
        FUZZ_CHECK(c.c.size() <= Table::MAX_BINARY);
        break;
    case Table::POINTER:
        // The negated literal is false, so a pointer cell passes only through the empty branch
        // above.
        FUZZ_CHECK(!"a pointer cell with a value");
    }
}

// Counts are compared first, so the loops below can index b with a's ranges. Columns and rows are
// compared by position, so a changed order counts as a difference.
bool sameTable(const Table& a, const Table& b)
{
    if (a.GetColumnCount() != b.GetColumnCount() || a.GetRowCount() != b.GetRowCount())
        return false;
    for (unsigned i = 0; i < a.GetColumnCount(); ++i)
        if (a.GetColumns()[i].name != b.GetColumns()[i].name || a.GetColumns()[i].type != b.GetColumns()[i].type)
            return false;
    for (unsigned k = 0; k < a.GetRowCount(); ++k)
        if (a.GetRows()[k].id != b.GetRows()[k].id || a.GetRows()[k].cells != b.GetRows()[k].cells)
            return false;
    return true;
}

void table(const uint8_t* data, std::size_t size)
{
    Table t;
    // The table starts with a column so that a refusal which leaves the old contents in place
    // fails the count check below.
    t.AddColumn("left over", Table::STRING);
    if (!net::DeserializeTable(data, size, t)) {
        FUZZ_CHECK(t.GetColumnCount() == 0 && t.GetRowCount() == 0);
        return;
    }
    FUZZ_CHECK(t.GetColumnCount() <= Table::MAX_COLUMNS);
    FUZZ_CHECK(t.GetRowCount() <= Table::MAX_ROWS);
    std::set<std::string> names;
    for (const auto& c : t.GetColumns()) {
        FUZZ_CHECK(c.name.size() <= Table::MAX_NAME);
        FUZZ_CHECK(c.type <= Table::POINTER);
        // insert reports false for a name already in the set, so two columns of one name fail, two
        // empty names included.
        FUZZ_CHECK(names.insert(c.name).second);
    }
    for (std::size_t k = 0; k < t.GetRows().size(); ++k) {
        const Table::Row& row = t.GetRows()[k];
        // The strict comparison rules out repeated ids as well as disorder. The first row has no
        // predecessor, and k - 1 would wrap there.
        if (k > 0)
            FUZZ_CHECK(t.GetRows()[k - 1].id < row.id);
        FUZZ_CHECK(row.cells.size() == t.GetColumnCount());
        // The lookup has to give the address of this very element; an equal row elsewhere is not
        // enough.
        FUZZ_CHECK(t.GetRowByID(row.id) == &row);
        for (unsigned i = 0; i < t.GetColumnCount(); ++i)
            checkCell(t.GetColumns()[i].type, row.cells[i]);
    }
    std::vector<uint8_t> bytes;
    net::SerializeTable(t, bytes);
    // Only the length is held against the input here. Exact bytes are compared further down,
    // between the first and the second serialisation.
    FUZZ_CHECK(bytes.size() == size);
    Table again;
    FUZZ_CHECK(net::DeserializeTable(bytes.data(), bytes.size(), again));
    FUZZ_CHECK(sameTable(t, again));
    std::vector<uint8_t> twice;
    net::SerializeTable(again, twice);
    FUZZ_CHECK(twice == bytes);
}

// Stricter than the other two readers: the encoded query must equal the input byte for byte, so
// the decoder may not drop trailing bytes or take a second spelling of the same request.
void query(const uint8_t* data, std::size_t size)
{
    net::TableQuery q;
    if (!net::decodeTableQuery(data, size, q))
        return;
    FUZZ_CHECK(q.tableName.size() <= net::MAX_DATABASE_TEXT && q.password.size() <= net::MAX_DATABASE_TEXT);
    FUZZ_CHECK(q.columns.size() <= net::MAX_DATABASE_ITEMS && q.rowIds.size() <= net::MAX_DATABASE_ITEMS);
    for (const std::string& c : q.columns)
        FUZZ_CHECK(c.size() <= net::MAX_DATABASE_TEXT);
    const std::vector<uint8_t> bytes = net::encodeTableQuery(q);
    FUZZ_CHECK(bytes == std::vector<uint8_t>(data, data + size));
}

// The encoded bytes are not compared with the input. They are decoded again and the two requests
// are compared field by field.
void update(const uint8_t* data, std::size_t size)
{
    net::RowUpdate u;
    if (!net::decodeRowUpdate(data, size, u))
        return;
    FUZZ_CHECK(u.tableName.size() <= net::MAX_DATABASE_TEXT && u.password.size() <= net::MAX_DATABASE_TEXT);
    FUZZ_CHECK(u.mode <= net::RUM_ADD_NEW_ROW);
    FUZZ_CHECK(u.cells.size() <= net::MAX_DATABASE_ITEMS);
    for (const auto& c : u.cells) {
        FUZZ_CHECK(c.columnName.size() <= net::MAX_DATABASE_TEXT);
        // This has to come before checkCell, whose switch has no default: a type beyond POINTER
        // would pass through it without a check.
        FUZZ_CHECK(c.columnType <= Table::POINTER);
        checkCell(c.columnType, c.cellValue);
    }
    const std::vector<uint8_t> bytes = net::encodeRowUpdate(u);
    net::RowUpdate again;
    FUZZ_CHECK(net::decodeRowUpdate(bytes.data(), bytes.size(), again));
    // The row id counts only when hasRowId is set; without the flag the two values may differ.
    FUZZ_CHECK(again.tableName == u.tableName && again.password == u.password && again.mode == u.mode &&
               again.hasRowId == u.hasRowId && (!u.hasRowId || again.rowId == u.rowId));
    // Equal sizes are needed before the loop indexes both lists with one counter.
    FUZZ_CHECK(again.cells.size() == u.cells.size());
    for (std::size_t i = 0; i < u.cells.size(); ++i)
        FUZZ_CHECK(again.cells[i].columnName == u.cells[i].columnName &&
                   again.cells[i].columnType == u.cells[i].columnType &&
                   again.cells[i].cellValue == u.cells[i].cellValue);
}

}  // namespace

// Each input goes to all three readers with no choice by its first byte, so a refusal by one does
// not keep the others from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    table(data, size);
    query(data, size);
    update(data, size);
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    // The master's server table as the game servers fill it.
    Table t;
    // The order of these calls fixes the cell indexes used below: 0 is Host, 3 is Players, 5 is
    // Blob.
    t.AddColumn("Host", Table::STRING);
    t.AddColumn("Name", Table::STRING);
    t.AddColumn("Map", Table::STRING);
    t.AddColumn("Players", Table::NUMERIC);
    t.AddColumn("Maxplayers", Table::NUMERIC);
    t.AddColumn("Blob", Table::BINARY);
    t.AddColumn("Pointer", Table::POINTER);
    // The ids ascend, as the row check above demands, and 300 does not fit in one byte.
    for (uint32_t id : {1u, 7u, 300u}) {
        Table::Row* r = t.AddRow(id);
        r->cells[0].Set("192.0.2.5:23500");
        r->cells[1].Set("My Server");
        r->cells[2].Set("canyon");
        r->cells[3].Set(static_cast<double>(id));
        r->cells[4].Set(12.0);
        // Only row 7 gets a Blob, so the seed has both set and unset cells in that column; Pointer
        // is never set. The explicit length 3 keeps the bytes after the leading zero, where a
        // plain literal would end at once.
        if (id == 7)
            r->cells[5].Set(std::string("\0\1\2", 3));
    }
    std::vector<uint8_t> bytes;
    net::SerializeTable(t, bytes);
    seeds.add(bytes);
    // Emptied before reuse, so nothing of the first table can reach the second seed, a table
    // without columns or rows.
    bytes.clear();
    net::SerializeTable(Table(), bytes);
    seeds.add(bytes);

    net::TableQuery q;
    q.tableName = "Cindervale";
    // The first query carries a table name alone; the second adds a password, two columns and two
    // row ids.
    seeds.add(net::encodeTableQuery(q));
    q.password = "secret";
    q.columns = {"Host", "Name"};
    q.rowIds = {1, 7};
    seeds.add(net::encodeTableQuery(q));

    net::RowUpdate u;
    u.tableName = "Cindervale";
    u.mode = net::RUM_UPDATE_OR_ADD_ROW;
    u.hasRowId = true;
    u.rowId = 7;
    const char* names[] = {"Host", "Name", "Players"};
    for (int i = 0; i < 3; ++i) {
        net::DatabaseCellUpdate c;
        c.columnName = names[i];
        // Type and value are chosen by the same test, i == 2, so that the numeric column gets a
        // number and the other two get text.
        c.columnType = i == 2 ? Table::NUMERIC : Table::STRING;
        if (i == 2)
            c.cellValue.Set(3.0);
        else
            c.cellValue.Set(i == 0 ? "0.0.0.0:23500" : "My Server");
        u.cells.push_back(c);
    }
    seeds.add(net::encodeRowUpdate(u));
}
