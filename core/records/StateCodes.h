// States and operation codes that cross modules, named once for the service and the tray:
// a VPN client's connection state (CONN_STATE of its record), a management connection's
// login state, and the operation of a tunnel stream control frame. Records and frames
// carry the numbers themselves, so no value below may change.
#pragma once

#include <cstdint>

// CONN_STATE of a VPNSSL_CLIENT instance; the tray shows a text for each.
enum ConnState : int32_t {
    kConnIdle = 0,
    kConnConnecting = 1,
    kConnVerifyingCertificate = 2,   // the engine never sets it
    kConnLoggingIn = 3,              // the TLS session is up
    kConnUp = 4,
    kConnServerUnreachable = 5,
    kConnTlsError = 6,
    kConnCommunicationError = 7,     // the engine never sets it
    kConnAccessDenied = 8,
    kConnTesting = 9,                // connectivity test running
    kConnLimited = 10,               // connectivity test failed twice; the tunnel stays up
    kConnConfigurationError = 11,
};
constexpr int kConnStateCount = 12;

// Login state of a management connection. The command dispatch takes any other non-zero
// value for an administrator.
enum LoginRole : int32_t {
    kRoleNone = 0,
    kRoleAdministrator = 1,
    kRoleRegular = 2,
    kRoleAuditor = 3,
};

// Operation of a stream control frame (channel 0x2000).
enum StreamOp : uint16_t {
    STREAM_OPEN = 1,
    STREAM_CONNECT_FAILED = 3,
    STREAM_EOF = 4,
    STREAM_ABORT = 5,
    // Never sent by either end; received, each overtakes pending data and counts as the
    // peer having finished.
    STREAM_PEER_DONE_6 = 6,
    STREAM_PEER_DONE_7 = 7,
    // Only queued by a stream for its own tunnel (local delivery), never sent.
    STREAM_CLOSE = 8,
};
