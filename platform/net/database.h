#pragma once
// The lightweight database: a table of typed columns and rows, its serialised form, and the
// client plug-in that queries a remote table and adds or updates rows. Wire format: WIRE.md.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/peer.h"

namespace net {

class Table {
public:
    enum ColumnType : uint8_t { NUMERIC = 0, STRING = 1, BINARY = 2, POINTER = 3 };

    struct Cell {
        bool isEmpty = true;
        double i = 0;   // NUMERIC
        std::string c;  // STRING and BINARY bytes
        void Set(double value)
        {
            isEmpty = false;
            i = value;
            c.clear();
        }
        void Set(std::string_view bytes)
        {
            isEmpty = false;
            i = 0;
            c.assign(bytes);
        }
        void Clear() { *this = Cell(); }
        bool operator==(const Cell&) const = default;
    };
    struct Column {
        std::string name;
        ColumnType type = NUMERIC;
    };
    struct Row {
        uint32_t id = 0;
        std::vector<Cell> cells;  // one per column
    };

    // Index of the new column, or of the existing column of that name (whatever its type).
    // Existing rows get an empty cell.
    unsigned AddColumn(const std::string& name, ColumnType type);
    int ColumnIndex(std::string_view name) const;  // -1 for none
    const std::vector<Column>& GetColumns() const { return columns; }
    unsigned GetColumnCount() const { return static_cast<unsigned>(columns.size()); }

    // A new row of empty cells; null when the id is taken.
    Row* AddRow(uint32_t rowId);
    Row* GetRowByID(uint32_t rowId);
    const Row* GetRowByID(uint32_t rowId) const;
    bool RemoveRow(uint32_t rowId);
    // Rows in row-id order.
    const std::vector<Row>& GetRows() const { return rows; }
    unsigned GetRowCount() const { return static_cast<unsigned>(rows.size()); }
    void Clear();

    // A copy with only the named columns (all when the list is empty; unknown names are
    // left out) and only the listed rows (all when the list is empty).
    Table Subset(const std::vector<std::string>& columnNames, const std::vector<uint32_t>& rowIds) const;

    // Limits that DeserializeTable enforces.
    static constexpr unsigned MAX_COLUMNS = 64;
    static constexpr unsigned MAX_ROWS = 4096;
    static constexpr std::size_t MAX_NAME = 255;
    static constexpr std::size_t MAX_STRING = 1024;
    static constexpr std::size_t MAX_BINARY = 65536;

private:
    std::vector<Column> columns;
    std::vector<Row> rows;
};

void SerializeTable(const Table& table, std::vector<uint8_t>& out);
// False (and out cleared) on any overrun, unknown column type, duplicate column or row,
// a limit exceeded, or bytes left over.
bool DeserializeTable(const uint8_t* data, std::size_t length, Table& out);

// RakNet-style update modes of UpdateRow.
enum RowUpdateMode : uint8_t {
    RUM_UPDATE_EXISTING_ROW = 0,
    RUM_UPDATE_OR_ADD_ROW = 1,
    RUM_ADD_NEW_ROW = 2,
};

struct DatabaseCellUpdate {
    std::string columnName;
    Table::ColumnType columnType = Table::NUMERIC;
    Table::Cell cellValue;
};

// The messages as a receiver (the database's host) reads them.
struct TableQuery {
    std::string tableName;
    std::string password;
    std::vector<std::string> columns;  // empty: all
    std::vector<uint32_t> rowIds;      // empty: all
};
struct RowUpdate {
    std::string tableName;
    std::string password;
    RowUpdateMode mode = RUM_UPDATE_EXISTING_ROW;
    bool hasRowId = false;
    uint32_t rowId = 0;
    std::vector<DatabaseCellUpdate> cells;
};
bool decodeTableQuery(const uint8_t* data, std::size_t length, TableQuery& out);
bool decodeRowUpdate(const uint8_t* data, std::size_t length, RowUpdate& out);
std::vector<uint8_t> encodeTableQuery(const TableQuery& query);
std::vector<uint8_t> encodeRowUpdate(const RowUpdate& update);

// The client side. Answers (ID_DATABASE_QUERY_REPLY and the refusals) reach the
// application as ordinary packets; the table follows byte 0 of the reply.
class LightweightDatabaseClient : public Plugin {
public:
    // columnSubset: names of the columns wanted (none: all); rowIds: rows wanted (none: all).
    bool QueryTable(const char* tableName, const char* queryPassword, const char* const* columnSubset,
                    unsigned numColumnSubset, const uint32_t* rowIds, unsigned numRowIds, PlayerID target,
                    bool broadcast);
    bool UpdateRow(const char* tableName, const char* updatePassword, RowUpdateMode updateMode, bool hasRowId,
                   uint32_t rowId, const DatabaseCellUpdate* cellUpdates, unsigned numCellUpdates, PlayerID target,
                   bool broadcast);

    void onAttach(Peer& peer) override { attached = &peer; }
    void onDetach(Peer& /*peer*/) override { attached = nullptr; }

private:
    std::atomic<Peer*> attached{nullptr};
};

// Limits on the texts and counts of both messages.
constexpr std::size_t MAX_DATABASE_TEXT = 255;
constexpr unsigned MAX_DATABASE_ITEMS = 256;

}  // namespace net
