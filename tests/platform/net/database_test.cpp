// The lightweight database's table, its serialised form and its two messages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bytes.h"
#include "platform/net/database.h"

using namespace net;

namespace {

// Fills tables and messages through their public calls, turns them into bytes and reads them back,
// then feeds the readers damaged input. Refused input is either a valid encoding that was cut,
// extended or altered, or a table written by hand with ByteWriter. The tests share this sample
// table, whose second row has a single filled cell, so empty cells are covered too. A reader must
// use up its input exactly, and reports failure through its return value.
Table serverTable()
{
    Table t;
    t.AddColumn("Host", Table::STRING);
    t.AddColumn("Name", Table::STRING);
    t.AddColumn("Map", Table::STRING);
    t.AddColumn("Players", Table::NUMERIC);
    t.AddColumn("Maxplayers", Table::NUMERIC);
    t.AddColumn("Blob", Table::BINARY);
    Table::Row* r = t.AddRow(7);
    r->cells[0].Set("192.0.2.5:23500");
    r->cells[1].Set("My Server");
    r->cells[2].Set("arena");
    r->cells[3].Set(3.0);
    r->cells[4].Set(12.0);
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    r->cells[5].Set(std::string("\0\1\2", 3));
    Table::Row* r2 = t.AddRow(2);  // inserted before 7: rows stay in id order
    r2->cells[0].Set("10.0.0.1:1");
    return t;
}

TEST(DatabaseTable, SerialisedFormRoundTrips)
{
    Table t = serverTable();
    // Row 7 was added first, yet row 2 leads.
    ASSERT_EQ(t.GetRows()[0].id, 2u);
    std::vector<uint8_t> bytes;
    SerializeTable(t, bytes);
    Table back;
    ASSERT_TRUE(DeserializeTable(bytes.data(), bytes.size(), back));
    ASSERT_EQ(back.GetColumnCount(), 6u);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(back.GetColumns()[i].name, t.GetColumns()[i].name);
        EXPECT_EQ(back.GetColumns()[i].type, t.GetColumns()[i].type);
    }
    ASSERT_EQ(back.GetRowCount(), 2u);
    for (unsigned r = 0; r < 2; ++r) {
        EXPECT_EQ(back.GetRows()[r].id, t.GetRows()[r].id);
        EXPECT_EQ(back.GetRows()[r].cells, t.GetRows()[r].cells);
    }
    // A cell that was never set must come back as empty and not as the number 0.
    EXPECT_TRUE(back.GetRowByID(2)->cells[3].isEmpty);
    EXPECT_EQ(back.GetRowByID(7)->cells[5].c.size(), 3u);

    // The exact bytes of a small table (WIRE.md).
    Table small;
    small.AddColumn("N", Table::NUMERIC);
    small.AddColumn("S", Table::STRING);
    Table::Row* row = small.AddRow(1);
    row->cells[0].Set(7.0);
    row->cells[1].Set("ab");
    std::vector<uint8_t> b;
    SerializeTable(small, b);
    // A round trip alone would still pass if writer and reader changed in the same way. Fixed
    // bytes catch that, and with it a break with programs that already use the format.
    std::vector<uint8_t> expected = {2, 0, 1, 'N', 0, 1, 'S', 1, 1, 0, 0, 0, 1, 0, 0, 0,
                                     1, 0, 0, 0, 0, 0, 0, 0x1c, 0x40, 1, 2, 0, 'a', 'b'};
    EXPECT_EQ(b, expected);
}

TEST(DatabaseTable, EveryTruncationAndTrailingByteFails)
{
    std::vector<uint8_t> bytes;
    SerializeTable(serverTable(), bytes);
    Table out;
    // Covers every cut from no bytes at all to one byte short.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(DeserializeTable(bytes.data(), n, out)) << n;
        // A failed read leaves the table without columns, even where the cut comes after several
        // have been read.
        EXPECT_EQ(out.GetColumnCount(), 0u);
    }
    bytes.push_back(0);
    EXPECT_FALSE(DeserializeTable(bytes.data(), bytes.size(), out));
    // A null pointer is refused even with a length that claims data.
    EXPECT_FALSE(DeserializeTable(nullptr, 5, out));
}

// Writes the header of a table with one column named "C"; the caller supplies everything from the
// row count on. The type is a raw byte, so that undefined types can be written as well.
std::vector<uint8_t> oneColumn(uint8_t type, std::vector<uint8_t> rowsPart)
{
    ByteWriter w;
    w.u16(1);
    w.u8(1);
    w.u8('C');
    w.u8(type);
    w.bytes(rowsPart.data(), rowsPart.size());
    return w.data;
}

TEST(DatabaseTable, HostileTablesAreRefused)
{
    // One row with id 1 and a present cell. The bits are copied through an integer, so the
    // not-a-number value reaches the buffer unchanged.
    auto nan = [] {
        ByteWriter w;
        w.u32(1);
        w.u32(1);
        w.u8(1);
        double d = std::numeric_limits<double>::quiet_NaN();
        uint64_t u;
        std::memcpy(&u, &d, 8);
        w.u64(u);
        return w.data;
    };
    // The same row with a text of n zero bytes. The length is written in 16 bits, so n has to stay
    // below 65536 for the prefix to be true.
    auto stringOf = [](size_t n) {
        ByteWriter w;
        w.u32(1);
        w.u32(1);
        w.u8(1);
        w.u16(uint16_t(n));
        w.zeros(n);
        return w.data;
    };
    ByteWriter manyCols;
    manyCols.u16(Table::MAX_COLUMNS + 1);
    ByteWriter manyRows;
    manyRows.u16(0);
    manyRows.u32(Table::MAX_ROWS + 1);
    // Two columns with the same name and no rows, so the repeated name is the only thing to object
    // to.
    ByteWriter dupCol;
    dupCol.u16(2);
    for (int i = 0; i < 2; ++i) {
        dupCol.u8(1);
        dupCol.u8('C');
        dupCol.u8(0);
    }
    dupCol.u32(0);
    // Without columns a row is just its id, here 5 twice.
    ByteWriter dupRow;
    dupRow.u16(0);
    dupRow.u32(2);
    dupRow.u32(5);
    dupRow.u32(5);

    // A present flag of 2 is not taken as true, and a pointer cell marked present is refused,
    // since an address means nothing to another process.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"UnknownType", oneColumn(4, {0, 0, 0, 0})},
        {"NotANumber", oneColumn(Table::NUMERIC, nan())},
        {"StringTooLong", oneColumn(Table::STRING, stringOf(Table::MAX_STRING + 1))},
        {"PresentFlagNotBoolean", oneColumn(Table::STRING, {1, 0, 0, 0, 1, 0, 0, 0, 2})},
        {"PointerWithValue", oneColumn(Table::POINTER, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"TooManyColumns", manyCols.data},
        {"TooManyRows", manyRows.data},
        {"DuplicateColumn", dupCol.data},
        {"DuplicateRow", dupRow.data},
    };
    for (const auto& c : cases) {
        Table out;
        EXPECT_FALSE(DeserializeTable(c.bytes.data(), c.bytes.size(), out)) << c.name;
    }
    // The largest string that is allowed passes.
    auto ok = oneColumn(Table::STRING, stringOf(Table::MAX_STRING));
    Table out;
    EXPECT_TRUE(DeserializeTable(ok.data(), ok.size(), out));
}

TEST(DatabaseTable, SubsetAndRowEditing)
{
    Table t = serverTable();
    // Columns come in the order asked for. The unknown "Nope" is passed over and the second "Host"
    // ignored, which leaves two.
    Table s = t.Subset({"Players", "Host", "Nope", "Host"}, {7});
    ASSERT_EQ(s.GetColumnCount(), 2u);
    EXPECT_EQ(s.GetColumns()[0].name, "Players");
    EXPECT_EQ(s.GetColumns()[1].name, "Host");
    ASSERT_EQ(s.GetRowCount(), 1u);
    EXPECT_EQ(s.GetRows()[0].cells[0].i, 3.0);
    EXPECT_EQ(s.GetRows()[0].cells[1].c, "192.0.2.5:23500");
    // An empty list of ids selects all rows and not none.
    EXPECT_EQ(t.Subset({}, {}).GetRowCount(), 2u);

    // An id already in use yields null, so the result of AddRow must be checked wherever the id
    // may be taken.
    EXPECT_EQ(t.AddRow(7), nullptr);
    // Adding a name that exists returns its index, here 1, even though the requested type differs.
    EXPECT_EQ(t.AddColumn("Name", Table::NUMERIC), 1u);
    EXPECT_EQ(t.ColumnIndex("Missing"), -1);
    unsigned extra = t.AddColumn("Extra", Table::NUMERIC);
    // Rows that were there before get an empty cell for the new column, which keeps cells and
    // columns aligned.
    EXPECT_TRUE(t.GetRowByID(7)->cells[extra].isEmpty);
    EXPECT_TRUE(t.RemoveRow(2));
    EXPECT_FALSE(t.RemoveRow(2));
    EXPECT_EQ(t.GetRowByID(2), nullptr);
}

TEST(DatabaseMessages, QueryAndUpdateRoundTripAndRejectDamage)
{
    TableQuery q;
    q.tableName = "Cindervale";
    q.columns = {"Host", "Name"};
    q.rowIds = {1, 9};
    auto qb = encodeTableQuery(q);
    EXPECT_EQ(qb[0], ID_DATABASE_QUERY_REQUEST);
    TableQuery q2;
    ASSERT_TRUE(decodeTableQuery(qb.data(), qb.size(), q2));
    EXPECT_EQ(q2.tableName, "Cindervale");
    EXPECT_EQ(q2.password, "");
    EXPECT_EQ(q2.columns, q.columns);
    EXPECT_EQ(q2.rowIds, q.rowIds);

    RowUpdate u;
    u.tableName = "Cindervale";
    u.password = "pw";
    u.mode = RUM_UPDATE_EXISTING_ROW;
    u.hasRowId = true;
    u.rowId = 42;
    DatabaseCellUpdate host{"Host", Table::STRING, {}};
    host.cellValue.Set("127.0.0.1:23500");
    DatabaseCellUpdate players{"Players", Table::NUMERIC, {}};
    players.cellValue.Set(4.0);
    // No value is set, so this cell travels as an explicit empty one.
    DatabaseCellUpdate empty{"Map", Table::STRING, {}};
    u.cells = {host, players, empty};
    auto ub = encodeRowUpdate(u);
    RowUpdate u2;
    ASSERT_TRUE(decodeRowUpdate(ub.data(), ub.size(), u2));
    EXPECT_EQ(u2.tableName, "Cindervale");
    EXPECT_EQ(u2.password, "pw");
    EXPECT_EQ(u2.mode, RUM_UPDATE_EXISTING_ROW);
    EXPECT_TRUE(u2.hasRowId);
    EXPECT_EQ(u2.rowId, 42u);
    ASSERT_EQ(u2.cells.size(), 3u);
    EXPECT_EQ(u2.cells[0].cellValue.c, "127.0.0.1:23500");
    EXPECT_EQ(u2.cells[1].cellValue.i, 4.0);
    EXPECT_TRUE(u2.cells[2].cellValue.isEmpty);

    // As with tables, every shorter length must fail.
    for (size_t n = 0; n < qb.size(); ++n)
        EXPECT_FALSE(decodeTableQuery(qb.data(), n, q2)) << n;
    for (size_t n = 0; n < ub.size(); ++n)
        EXPECT_FALSE(decodeRowUpdate(ub.data(), n, u2)) << n;
    ub.push_back(0);
    EXPECT_FALSE(decodeRowUpdate(ub.data(), ub.size(), u2));
    // Encoded afresh, because ub now carries an extra byte and would be refused for that alone.
    auto badMode = encodeRowUpdate(u);
    // The index is 15, where each text has a length byte in front of its 10 or 2 characters. A
    // different table name or password above moves the mode byte.
    badMode[1 + 1 + 10 + 1 + 2] = 3;  // id, name, password: the mode byte
    EXPECT_FALSE(decodeRowUpdate(badMode.data(), badMode.size(), u2));
    // The rest of the query is intact, so only the message id can cause the refusal.
    std::vector<uint8_t> wrongId = qb;
    wrongId[0] = ID_DATABASE_UPDATE_ROW;
    EXPECT_FALSE(decodeTableQuery(wrongId.data(), wrongId.size(), q2));
}

// The client has not been given a peer, so both calls must return false. The null lists are
// matched by counts of 0.
TEST(DatabaseMessages, ClientWithoutPeerSendsNothing)
{
    LightweightDatabaseClient client;
    EXPECT_FALSE(client.QueryTable("Cindervale", nullptr, nullptr, 0, nullptr, 0, UNASSIGNED_PLAYER_ID, true));
    EXPECT_FALSE(client.UpdateRow("Cindervale", nullptr, RUM_ADD_NEW_ROW, false, 0, nullptr, 0, UNASSIGNED_PLAYER_ID,
                                  false));
}

}  // namespace
