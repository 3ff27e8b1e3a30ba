// ControlConnection: the client side of the control protocol. One conversation with the
// management service over TCP (port 9025 unless the address names another), opened with
// a login and carrying one request at a time. Every request of every connection in the
// process runs under one shared lock, from encoding to decoding.
#pragma once

#include <functional>
#include <memory>

#include "core/net/win/AbSocket.h"
#include "core/text/RcString.h"

class ParamLoader;

// How long a request waits for its reply (and a send for room) before it fails as a
// lost connection does: a service that is stopped in a debugger or hangs must not freeze
// the window that asked.
constexpr DWORD kControlReplyTimeoutMs = 15000;

struct ControlConnection {
    std::unique_ptr<AbSocket> socket;   // null while not connected
    RcString host;
    RcString user;
    RcString password;                  // clear text, in memory only
    RcString token;                     // VALUE of the LOGIN reply
    RcString lastError;
    DWORD replyTimeoutMs = kControlReplyTimeoutMs;   // taken at open
    // Told of the socket as soon as it is connected (before the login), and of
    // INVALID_SOCKET just before it is closed, so that another thread can shut it down
    // (and so end a request waiting on it) meanwhile. False on connect: the open fails.
    std::function<bool(SOCKET)> socketWatch;

    bool connected() const { return socket != nullptr; }
    // Back to the state of a new object (closes an open socket at once).
    void clear();
};

// Connects to "host" or "host:port" and logs in. On failure the connection stays closed
// and lastError says why (the service's refusal text for a refused login).
bool openControlConnection(ControlConnection& connection, const char* address, const char* user,
                           const char* password);

// One request: `argument` (or none) is sent as the body with its tag; a non-empty reply
// body is read into `reply` (when given). False with lastError set on failure; without a
// socket, false at once and lastError unchanged. An error reply keeps the connection; any
// other failure closes it.
bool controlRequest(ControlConnection& connection, const char* word, ParamLoader* argument,
                    ParamLoader* reply);

// One raw request and reply.
bool controlExchange(ControlConnection& connection, const char* word, const RcString& body,
                     RcString& replyBody);

// Hands the socket (with the bytes it has buffered) to the caller, without the requests'
// time-out (a quiet log stream must not end); the connection is then closed on its side.
// Null when there was no socket, or when the time-out could not be taken off (the socket
// is then closed).
std::unique_ptr<AbSocket> takeSocket(ControlConnection& connection);

// The administrator's password as the user base stores it (value "PASSWORD" of `keyPath`
// below `root`), unscrambled; empty when the key or the value is missing.
RcString storedAdministratorPassword(HKEY root, const RcString& keyPath);
