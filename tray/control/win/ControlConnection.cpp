#include "tray/control/win/ControlConnection.h"

#include <algorithm>
#include <mutex>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/registry/Scrambler.h"
#include "core/registry/win/RegistryKey.h"
#include "core/sys/win/Handles.h"
#include "tray/control/ReplyLine.h"

namespace {

// The lock that serialises every request of the process. It lives as long as the
// process; the first open also starts the socket layer, which stays up from then on.
CriticalSection& requestLock() {
    static CriticalSection& lock = *new CriticalSection;
    return lock;
}

void startOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        requestLock();
        (void)socketStartup(0);   // a failed start-up shows as the connect failure
    });
}

void tearDown(ControlConnection& connection) {
    if (connection.socket && connection.socketWatch) connection.socketWatch(INVALID_SOCKET);
    if (connection.socket) connection.socket->close(false);
    connection.socket.reset();
}

// A reply line longer than the line buffer: what did not fit is read and dropped, so
// that it is not taken for the next reply. False when the connection ends first.
bool dropRestOfLine(AbSocket& socket, const char* line, int length, int size) {
    if (length < size - 1 || line[length - 1] == '\n') return true;
    char rest[256];
    for (;;) {
        const int n = socket.readLine(rest, sizeof rest);
        if (n <= 0) return false;
        if (rest[n - 1] == '\n') return true;
    }
}

// Receive and send time-outs of the socket (0: none).
bool setTimeouts(AbSocket& socket, DWORD ms) {
    const char* value = reinterpret_cast<const char*>(&ms);
    return ::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVTIMEO, value, sizeof ms) == 0 &&
           ::setsockopt(socket.handle(), SOL_SOCKET, SO_SNDTIMEO, value, sizeof ms) == 0;
}

bool fail(ControlConnection& connection, const char* text, bool closeIt) {
    connection.lastError = text;
    if (closeIt) tearDown(connection);
    return false;
}

}  // namespace

void ControlConnection::clear() {
    tearDown(*this);
    host.clear();
    user.clear();
    password.clear();
    token.clear();
    lastError.clear();
    replyTimeoutMs = kControlReplyTimeoutMs;
    socketWatch = nullptr;
}

bool openControlConnection(ControlConnection& connection, const char* address, const char* user,
                           const char* password) {
    startOnce();
    const ControlAddress target = parseControlAddress(address);
    const RcString host = target.host;
    const uint16_t port = target.port;

    tearDown(connection);
    connection.socket = std::make_unique<AbSocket>(SOCK_STREAM, 0, 0, SocketBuild::Tray);
    // A connection whose requests could not be bounded is not opened.
    if (!connection.socket->connectHost(host.c_str(), port) ||
        !setTimeouts(*connection.socket, connection.replyTimeoutMs) ||
        (connection.socketWatch && !connection.socketWatch(connection.socket->handle()))) {
        connection.lastError.format(kControlOpenFailed, host.c_str());
        tearDown(connection);
        return false;
    }

    LoginParams login;
    login.login = user;
    login.password = password;
    StringParam reply;
    bool ok = controlRequest(connection, "LOGIN", &login, &reply);
    if (!ok) tearDown(connection);
    connection.host = host;
    connection.user = user;
    connection.password = password;
    connection.token = reply.value;
    return ok;
}

bool controlRequest(ControlConnection& connection, const char* word, ParamLoader* argument,
                    ParamLoader* reply) {
    std::lock_guard<CriticalSection> lock(requestLock());
    RcString body;
    if (argument) {
        StringSerializer writer;
        if (!writer.save(*argument, true)) return fail(connection, kControlEncodeFailed, false);
        body = writer.takeOutput();
    }
    RcString replyBody;
    if (!controlExchange(connection, word, body, replyBody)) return false;
    if (reply && !replyBody.isEmpty()) {
        StringSerializer reader(replyBody, StringSerializer::ReadRules::kTray);
        if (!reader.load(*reply)) return fail(connection, kControlDecodeFailed, false);
    }
    return true;
}

bool controlExchange(ControlConnection& connection, const char* word, const RcString& body,
                     RcString& replyBody) {
    std::lock_guard<CriticalSection> lock(requestLock());
    replyBody.clear();
    if (!connection.socket) return false;

    RcString request = formatControlRequest(word, body);
    // A request that does not go out shows as the lost connection below.
    (void)connection.socket->send(request.c_str(), request.length(), 0);

    char line[256];
    const int length = connection.socket->readLine(line, sizeof line);
    if (length <= 0 || !dropRestOfLine(*connection.socket, line, length, sizeof line))
        return fail(connection, kControlLost, true);
    ReplyLine reply = parseReplyLine(line);
    switch (reply.kind) {
    case ReplyLine::kError:
        connection.lastError = reply.errorText;
        return false;
    case ReplyLine::kInvalid:
        return fail(connection, kControlInvalidReply, true);
    case ReplyLine::kBadProtocol:
        return fail(connection, kControlUnknownProtocol, true);
    case ReplyLine::kOk:
        break;
    }

    int32_t remaining = reply.length;
    char piece[255];
    while (remaining > 0) {
        int n = connection.socket->readBuffered(piece, std::min<int32_t>(remaining, sizeof piece));
        if (n <= 0) return fail(connection, kControlLost, true);
        replyBody.append(piece, n);
        remaining -= n;
    }
    return true;
}

std::unique_ptr<AbSocket> takeSocket(ControlConnection& connection) {
    std::unique_ptr<AbSocket> socket = std::move(connection.socket);
    if (socket && !setTimeouts(*socket, 0)) {
        if (connection.socketWatch) connection.socketWatch(INVALID_SOCKET);
        socket->close(false);
        socket.reset();
    }
    return socket;
}

RcString storedAdministratorPassword(HKEY root, const RcString& keyPath) {
    RegistryKey key;
    key.setRoot(root);
    if (!key.open(keyPath, false, false)) return RcString();
    return unscrambleText(key.readString("PASSWORD"));
}
