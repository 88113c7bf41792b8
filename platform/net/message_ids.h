#pragma once
// The peer layer's own message identifiers and send options.
// The game's identifiers start at ID_USER_PACKET_ENUM (81); everything below belongs to the layer.
// The numbers are part of the wire format (see WIRE.md): never renumber them.

#include <cstdint>

namespace net {

enum MessageId : uint8_t {
    ID_CONNECTION_REQUEST_ACCEPTED = 16,        // our Connect was accepted (client side)
    ID_CONNECTION_ATTEMPT_FAILED = 17,          // our Connect got no answer or failed
    ID_NEW_INCOMING_CONNECTION = 18,            // a remote system connected to us (server side)
    ID_NO_FREE_INCOMING_CONNECTIONS = 19,       // refused: the remote system is full
    ID_DISCONNECTION_NOTIFICATION = 20,         // the connection was closed with notice
    ID_CONNECTION_LOST = 21,                    // the connection timed out
    ID_CONNECTION_BANNED = 23,                  // refused: our address is banned there
    ID_INVALID_PASSWORD = 24,                   // refused: wrong connection password
    ID_MODIFIED_PACKET = 25,                    // never produced: ENet drops corrupt datagrams itself
    ID_TIMESTAMP = 26,                          // prefix: 26, then the sender's u32 time, then the message
    ID_PONG = 27,                               // answer to an unconnected Ping: 27, then the echoed u32 time
    ID_REMOTE_DISCONNECTION_NOTIFICATION = 29,  // never produced; kept for the handlers
    ID_REMOTE_CONNECTION_LOST = 30,
    ID_REMOTE_NEW_INCOMING_CONNECTION = 31,
    ID_REMOTE_EXISTING_CONNECTION = 32,
    ID_FILE_LIST_TRANSFER_HEADER = 34,          // file-list transfer: the header of a set
    ID_FILE_LIST_TRANSFER_FILE = 35,            // file-list transfer: one part of one file
    ID_DDT_DOWNLOAD_REQUEST = 36,               // directory delta transfer: a download request
    ID_DATABASE_QUERY_REQUEST = 73,             // lightweight database: table query
    ID_DATABASE_UPDATE_ROW = 74,                // lightweight database: row add or update
    ID_DATABASE_QUERY_REPLY = 76,               // the table, serialised
    ID_DATABASE_UNKNOWN_TABLE = 77,
    ID_DATABASE_INCORRECT_PASSWORD = 78,
    ID_USER_PACKET_ENUM = 81,                   // first identifier of the game's own messages
};

// Priorities only order sends inside one peer; HIGH and SYSTEM also flush at once.
enum PacketPriority : uint8_t {
    SYSTEM_PRIORITY = 0,
    HIGH_PRIORITY = 1,
    MEDIUM_PRIORITY = 2,
    LOW_PRIORITY = 3,
};

enum PacketReliability : uint8_t {
    UNRELIABLE = 0,            // may be lost, duplicated never, in any order
    UNRELIABLE_SEQUENCED = 1,  // may be lost; an older one never arrives after a newer one
    RELIABLE = 2,              // arrives once
    RELIABLE_ORDERED = 3,      // arrives once, in send order
    RELIABLE_SEQUENCED = 4,    // sent as RELIABLE_ORDERED
};

}  // namespace net
