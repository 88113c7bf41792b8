#pragma once
// The floor the server's relay is measured against: one thread on a bare ENet host that
// speaks just enough of the peer layer's handshake for our clients to connect, tells each
// its slot, and relays positions reliably to everyone else with the sender's slot
// written in. It services the host with a wait and flushes once per batch of events.

#include <cstdint>

namespace e2e {

// Runs until the process is stopped (SIGTERM). 0 after a clean stop, 1 when the port
// cannot be bound.
int runBareRelay(uint16_t port, unsigned maxPlayers);

}  // namespace e2e
