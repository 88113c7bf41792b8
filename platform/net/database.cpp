/*
 * Keeps tables of typed columns with rows sorted by id, and turns tables, queries and row updates
 * into bytes and back. Writing cuts texts and cell contents to fixed limits; reading checks each
 * count and length before using it and refuses leftover bytes. putCell and getCell carry the
 * values for whole tables and for row updates, so a change to one needs its counterpart in the
 * other. The client fills a TableQuery or RowUpdate, encodes it and hands the bytes to its
 * attached Peer.
 */
#include "platform/net/database.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bytes.h"

namespace net {

// ---- Table ----

unsigned Table::AddColumn(const std::string& name, ColumnType type)
{
    // A name that exists gives back its old index, and the type argument is then ignored.
    int at = ColumnIndex(name);
    if (at >= 0)
        return static_cast<unsigned>(at);
    columns.push_back({name, type});
    // Keeps one cell per column in each row; SerializeTable and Subset index the cells by column
    // without checking.
    for (Row& r : rows)
        r.cells.emplace_back();
    return static_cast<unsigned>(columns.size() - 1);
}

int Table::ColumnIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

static auto rowLess = [](const Table::Row& r, uint32_t id) { return r.id < id; };

Table::Row* Table::AddRow(uint32_t rowId)
{
    // rows stays sorted by id, which the binary searches rely on. With ids 2, 5 and 9, id 7 goes
    // in before 9, while 5 is taken and gives null. The returned pointer is good only until rows
    // are next inserted or removed.
    auto it = std::lower_bound(rows.begin(), rows.end(), rowId, rowLess);
    if (it != rows.end() && it->id == rowId)
        return nullptr;
    Row r;
    r.id = rowId;
    r.cells.resize(columns.size());
    return &*rows.insert(it, std::move(r));
}

Table::Row* Table::GetRowByID(uint32_t rowId)
{
    auto it = std::lower_bound(rows.begin(), rows.end(), rowId, rowLess);
    return it != rows.end() && it->id == rowId ? &*it : nullptr;
}

const Table::Row* Table::GetRowByID(uint32_t rowId) const { return const_cast<Table*>(this)->GetRowByID(rowId); }

bool Table::RemoveRow(uint32_t rowId)
{
    auto it = std::lower_bound(rows.begin(), rows.end(), rowId, rowLess);
    if (it == rows.end() || it->id != rowId)
        return false;
    rows.erase(it);
    return true;
}

void Table::Clear()
{
    columns.clear();
    rows.clear();
}

// An empty list selects everything. Unknown and repeated names are dropped: for columns a, b, c
// the request {c, x, a, c} keeps indices 2 and 0, in the order asked. Rows keep the table's order,
// whatever the order of rowIds, so the result is sorted without AddRow.
Table Table::Subset(const std::vector<std::string>& columnNames, const std::vector<uint32_t>& rowIds) const
{
    std::vector<unsigned> keep;
    if (columnNames.empty()) {
        for (unsigned i = 0; i < columns.size(); ++i)
            keep.push_back(i);
    } else {
        for (const std::string& n : columnNames) {
            int at = ColumnIndex(n);
            if (at >= 0 && std::find(keep.begin(), keep.end(), unsigned(at)) == keep.end())
                keep.push_back(static_cast<unsigned>(at));
        }
    }
    Table out;
    for (unsigned i : keep)
        out.columns.push_back(columns[i]);
    for (const Row& r : rows) {
        if (!rowIds.empty() && std::find(rowIds.begin(), rowIds.end(), r.id) == rowIds.end())
            continue;
        Row copy;
        copy.id = r.id;
        for (unsigned i : keep)
            copy.cells.push_back(r.cells[i]);
        out.rows.push_back(std::move(copy));
    }
    return out;
}

// ---- serialised form ----

static void putName(ByteWriter& w, std::string_view s)
{
    std::size_t n = std::min<std::size_t>(s.size(), Table::MAX_NAME);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(s.data(), n);
}

// Reads what putName or putText wrote. The length is compared with the bytes left before the
// string grows, so a message cut short fails here.
static bool getName(ByteReader& r, std::string& out)
{
    std::size_t n = r.u8();
    if (!r.ok() || n > r.remaining())
        return false;
    out.resize(n);
    r.bytes(out.data(), n);
    return r.ok();
}

static void putDouble(ByteWriter& w, double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    w.u64(u);
}

static double getDouble(ByteReader& r)
{
    uint64_t u = r.u64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// A 0 byte stands for an empty cell, and nothing follows it. Pointer cells take this way even when
// filled, as an address means nothing to another process.
static void putCell(ByteWriter& w, Table::ColumnType type, const Table::Cell& c)
{
    if (c.isEmpty || type == Table::POINTER) {
        w.u8(0);
        return;
    }
    w.u8(1);
    switch (type) {
    case Table::NUMERIC:
        putDouble(w, c.i);
        break;
    case Table::STRING: {
        std::size_t n = std::min(c.c.size(), Table::MAX_STRING);
        w.u16(static_cast<uint16_t>(n));
        w.bytes(c.c.data(), n);
        break;
    }
    case Table::BINARY: {
        std::size_t n = std::min(c.c.size(), Table::MAX_BINARY);
        w.u32(static_cast<uint32_t>(n));
        w.bytes(c.c.data(), n);
        break;
    }
    case Table::POINTER:
        break;
    }
}

static bool getCell(ByteReader& r, Table::ColumnType type, Table::Cell& c)
{
    uint8_t present = r.u8();
    if (!r.ok() || present > 1)
        return false;
    c.Clear();
    if (!present)
        return true;
    std::size_t n = 0;
    switch (type) {
    case Table::NUMERIC: {
        double d = getDouble(r);
        // A NaN or infinite number fails the whole message, not just this cell.
        if (!r.ok() || !std::isfinite(d))
            return false;
        c.Set(d);
        return true;
    }
    case Table::STRING:
        n = r.u16();
        if (n > Table::MAX_STRING)
            return false;
        break;
    case Table::BINARY:
        n = r.u32();
        if (n > Table::MAX_BINARY)
            return false;
        break;
    case Table::POINTER:
        return false;  // never sent with a value
    }
    // One test covers both a failed length read and a length beyond the data, before the buffer is
    // allocated.
    if (!r.ok() || n > r.remaining())
        return false;
    std::string s(n, '\0');
    r.bytes(s.data(), n);
    c.Set(s);
    return r.ok();
}

void SerializeTable(const Table& table, std::vector<uint8_t>& out)
{
    ByteWriter w;
    const auto& cols = table.GetColumns();
    w.u16(static_cast<uint16_t>(cols.size()));
    for (const auto& c : cols) {
        putName(w, c.name);
        w.u8(c.type);
    }
    w.u32(table.GetRowCount());
    for (const auto& row : table.GetRows()) {
        w.u32(row.id);
        // Cells carry no type here; a reader needs the column list written above to tell them
        // apart.
        for (std::size_t i = 0; i < cols.size(); ++i)
            putCell(w, cols[i].type, row.cells[i]);
    }
    // Appends, so bytes already in out stay in front.
    out.insert(out.end(), w.data.begin(), w.data.end());
}

bool DeserializeTable(const uint8_t* data, std::size_t length, Table& out)
{
    // Cleared here and again on later failures, so the caller gets either the complete table or an
    // empty one.
    out.Clear();
    if (!data && length)
        return false;
    ByteReader r(data, length);
    unsigned ncol = r.u16();
    if (!r.ok() || ncol > Table::MAX_COLUMNS)
        return false;
    std::vector<Table::ColumnType> types;
    for (unsigned i = 0; i < ncol; ++i) {
        std::string name;
        if (!getName(r, name))
            return (out.Clear(), false);
        uint8_t t = r.u8();
        // A repeated name would make AddColumn return the old index, and types would then have
        // more entries than the table has columns.
        if (!r.ok() || t > Table::POINTER || out.ColumnIndex(name) >= 0)
            return (out.Clear(), false);
        out.AddColumn(name, static_cast<Table::ColumnType>(t));
        types.push_back(static_cast<Table::ColumnType>(t));
    }
    uint32_t nrow = r.u32();
    if (!r.ok() || nrow > Table::MAX_ROWS)
        return (out.Clear(), false);
    for (uint32_t k = 0; k < nrow; ++k) {
        uint32_t id = r.u32();
        if (!r.ok())
            return (out.Clear(), false);
        // Rows may come in any order, since AddRow sorts them in; a repeated id gives null and
        // fails the table.
        Table::Row* row = out.AddRow(id);
        if (!row)
            return (out.Clear(), false);
        for (unsigned i = 0; i < ncol; ++i) {
            // AddRow may move rows; take the row afresh for every cell.
            if (!getCell(r, types[i], out.GetRowByID(id)->cells[i]))
                return (out.Clear(), false);
        }
    }
    // Bytes left over mean that the data is not exactly one table.
    if (!r.ok() || r.remaining() != 0)
        return (out.Clear(), false);
    return true;
}

// ---- messages ----

static void putText(ByteWriter& w, std::string_view s)
{
    std::size_t n = std::min(s.size(), MAX_DATABASE_TEXT);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(s.data(), n);
}

std::vector<uint8_t> encodeTableQuery(const TableQuery& q)
{
    ByteWriter w;
    w.u8(ID_DATABASE_QUERY_REQUEST);
    putText(w, q.tableName);
    putText(w, q.password);
    // The count is cut before it is written, so it matches the number of entries that follow.
    std::size_t nc = std::min<std::size_t>(q.columns.size(), MAX_DATABASE_ITEMS);
    w.u16(static_cast<uint16_t>(nc));
    for (std::size_t i = 0; i < nc; ++i)
        putText(w, q.columns[i]);
    w.u16(0);  // filters: none are supported
    std::size_t nr = std::min<std::size_t>(q.rowIds.size(), MAX_DATABASE_ITEMS);
    w.u16(static_cast<uint16_t>(nr));
    for (std::size_t i = 0; i < nr; ++i)
        w.u32(q.rowIds[i]);
    // A member is not moved on return by itself; without std::move the buffer would be copied.
    return std::move(w.data);
}

bool decodeTableQuery(const uint8_t* data, std::size_t length, TableQuery& q)
{
    // Starts from defaults, so nothing of an earlier query remains; after a failure q may be
    // partly filled.
    q = TableQuery();
    ByteReader r(data, length);
    if (r.u8() != ID_DATABASE_QUERY_REQUEST)
        return false;
    if (!getName(r, q.tableName) || !getName(r, q.password))
        return false;
    unsigned nc = r.u16();
    if (!r.ok() || nc > MAX_DATABASE_ITEMS)
        return false;
    q.columns.resize(nc);
    for (auto& c : q.columns)
        if (!getName(r, c))
            return false;
    unsigned nf = r.u16();
    if (!r.ok() || nf != 0)
        return false;
    unsigned nr = r.u16();
    if (!r.ok() || nr > MAX_DATABASE_ITEMS)
        return false;
    // The ids are read without a check of their own; nr is bounded, and the final r.ok() catches a
    // message that ends early.
    for (unsigned i = 0; i < nr; ++i)
        q.rowIds.push_back(r.u32());
    return r.ok() && r.remaining() == 0;
}

std::vector<uint8_t> encodeRowUpdate(const RowUpdate& u)
{
    ByteWriter w;
    w.u8(ID_DATABASE_UPDATE_ROW);
    putText(w, u.tableName);
    putText(w, u.password);
    w.u8(u.mode);
    w.u8(u.hasRowId ? 1 : 0);
    // The field is written even without a row id, as 0, so that the layout stays fixed.
    w.u32(u.hasRowId ? u.rowId : 0);
    std::size_t n = std::min<std::size_t>(u.cells.size(), MAX_DATABASE_ITEMS);
    w.u16(static_cast<uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = u.cells[i];
        putText(w, c.columnName);
        // Each cell names its type, so decodeRowUpdate can read it without knowing the table.
        w.u8(c.columnType);
        putCell(w, c.columnType, c.cellValue);
    }
    return std::move(w.data);
}

bool decodeRowUpdate(const uint8_t* data, std::size_t length, RowUpdate& u)
{
    u = RowUpdate();
    ByteReader r(data, length);
    if (r.u8() != ID_DATABASE_UPDATE_ROW)
        return false;
    if (!getName(r, u.tableName) || !getName(r, u.password))
        return false;
    uint8_t mode = r.u8();
    uint8_t has = r.u8();
    u.rowId = r.u32();
    // Checked before the cast below, so that u.mode is not given a value above RUM_ADD_NEW_ROW.
    if (!r.ok() || mode > RUM_ADD_NEW_ROW || has > 1)
        return false;
    u.mode = static_cast<RowUpdateMode>(mode);
    u.hasRowId = has != 0;
    unsigned n = r.u16();
    if (!r.ok() || n > MAX_DATABASE_ITEMS)
        return false;
    u.cells.resize(n);
    for (auto& c : u.cells) {
        if (!getName(r, c.columnName))
            return false;
        uint8_t t = r.u8();
        if (!r.ok() || t > Table::POINTER)
            return false;
        c.columnType = static_cast<Table::ColumnType>(t);
        if (!getCell(r, c.columnType, c.cellValue))
            return false;
    }
    return r.ok() && r.remaining() == 0;
}

// ---- client ----

bool LightweightDatabaseClient::QueryTable(const char* tableName, const char* queryPassword,
                                           const char* const* columnSubset, unsigned numColumnSubset,
                                           const uint32_t* rowIds, unsigned numRowIds, PlayerID target,
                                           bool broadcast)
{
    // Loaded once, so the null test and the Send use the same pointer even if attached changes
    // meanwhile.
    Peer* peer = attached.load();
    if (!peer || !tableName)
        return false;
    TableQuery q;
    q.tableName = tableName;
    q.password = queryPassword ? queryPassword : "";
    // A null array counts as empty whatever its length says, and null names in it are skipped.
    for (unsigned i = 0; columnSubset && i < numColumnSubset; ++i)
        if (columnSubset[i])
            q.columns.emplace_back(columnSubset[i]);
    for (unsigned i = 0; rowIds && i < numRowIds; ++i)
        q.rowIds.push_back(rowIds[i]);
    std::vector<uint8_t> bytes = encodeTableQuery(q);
    return peer->Send(bytes.data(), bytes.size(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, broadcast);
}

bool LightweightDatabaseClient::UpdateRow(const char* tableName, const char* updatePassword,
                                          RowUpdateMode updateMode, bool hasRowId, uint32_t rowId,
                                          const DatabaseCellUpdate* cellUpdates, unsigned numCellUpdates,
                                          PlayerID target, bool broadcast)
{
    Peer* peer = attached.load();
    if (!peer || !tableName)
        return false;
    RowUpdate u;
    u.tableName = tableName;
    u.password = updatePassword ? updatePassword : "";
    u.mode = updateMode;
    u.hasRowId = hasRowId;
    u.rowId = rowId;
    // Cells beyond MAX_DATABASE_ITEMS are taken in here but cut by encodeRowUpdate.
    for (unsigned i = 0; cellUpdates && i < numCellUpdates; ++i)
        u.cells.push_back(cellUpdates[i]);
    std::vector<uint8_t> bytes = encodeRowUpdate(u);
    return peer->Send(bytes.data(), bytes.size(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, broadcast);
}

}  // namespace net
