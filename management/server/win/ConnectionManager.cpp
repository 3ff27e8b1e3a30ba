#include "management/server/win/ConnectionManager.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/app/win/CommandLock.h"
#include "core/log/Log.h"
#include "core/log/win/Observer.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SessionTable.h"
#include "core/records/StringSerializer.h"
#include "management/server/LoginTurns.h"
#include "management/server/ManagerCommands.h"
#include "management/server/RequestLine.h"
#include "management/server/win/ServiceManager.h"

void ConnectionManager::setFailedLoginPauseForTests(unsigned milliseconds) {
    setFailedLoginPauseMsForTests(milliseconds);
}

ConnectionManager::ConnectionManager(ServiceManager* service, CV_IPv4Socket* socket, Session* session)
    : Connection(service, socket, session), manager_(service) {
    buffer_[0] = 0;
}

ConnectionManager::~ConnectionManager() = default;

uint32_t ConnectionManager::clientAddress() const {
    Session* s = session();
    return s ? s->address() : 0;
}

bool ConnectionManager::send(const RcString& reply) {
    CV_IPv4Socket* s = socket();
    return s && s->writeText(reply.c_str()) >= 0;
}

void ConnectionManager::handOver(const RcString& queue) {
    CV_IPv4Socket* s = detachSocket();
    if (!s) return;
    SOCKET raw = s->detach();
    delete s;
    if (!startSocketObserver(queue.c_str(), raw))
        writeLog(nullptr, kLogWarning, "MANAGER: a conexão não pôde ser entregue à fila %s", queue.c_str());
}

void ConnectionManager::run() {
    CV_IPv4Socket* s = socket();
    if (!s) return;
    // The idle time-out (120 minutes) is the socket's own receive time-out rather than a
    // readiness wait before every receive: one system call less per request.
    s->setFlags(kSocketFlags & ~AbSocket::kTimeoutOn);
    const DWORD idleMs = (kSocketFlags & AbSocket::kMinutesMask) * 60u * 1000u;
    if (setsockopt(s->handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&idleMs), sizeof idleMs) != 0) {
        writeLog(nullptr, kLogWarning, "MANAGER: tempo limite de recepção não aplicado (erro %d)", WSAGetLastError());
        s->setFlags(kSocketFlags);   // the readiness wait keeps the time-out then
    }
    int32_t state = kRoleNone;
    std::string body;
    for (;;) {
        const int n = s->readLine(buffer_, kRequestLineMax + 1);
        if (n < 1) break;
        // A browser's request: ended unanswered, before its body could be read as lines.
        if (looksLikeHttp(buffer_)) break;
        RequestLine request;
        const RequestLineStatus status = parseRequestLine(buffer_, request);
        if (status != RequestLineStatus::kOk) {
            if (!send(RcString(status == RequestLineStatus::kSyntaxError ? kReplySyntaxError : kReplyUnknownProtocol)))
                break;
            continue;
        }
        if (request.bodyLength > (state == kRoleNone ? kBodyLimitBeforeLogin : kBodyLimitAfterLogin)) {
            // The announced body cannot be skipped: answer and end the conversation.
            (void)send(RcString(kReplySyntaxError));
            break;
        }

        body.clear();
        bool closed = false;
        for (int64_t remaining = request.bodyLength; remaining > 0;) {
            const int piece = remaining > kRequestLineMax ? kRequestLineMax : static_cast<int>(remaining);
            const int got = s->readBuffered(buffer_, piece);
            if (got < 1) {
                closed = true;
                break;
            }
            body.append(buffer_, static_cast<size_t>(got));
            remaining -= got;
        }

        StringSerializer serializer(body.data(), body.size());
        RcString errorText;
        ManagerCall call(request.target, request.command, request.hasCommand, serializer, errorText, state, this);
        ManagerCommandRow row{};
        bool ok = false;
        LoginTurns::Turn turn;
        if (!managerCommands().find(request.target, request.command, request.hasCommand, state, row)) {
            errorText = ManagerCommandTable::refusalText(state);
        } else {
            if (row.loginAttempt) turn = loginTurns().take(clientAddress());
            if (row.withoutLock) {
                ok = row.handler(call);
            } else {
                // A handler that throws (an allocation) must not leave every other command
                // waiting on the lock for ever.
                std::lock_guard<CriticalSection> hold(commandLock());
                ok = row.handler(call);
            }
        }
        // Outside the lock; the address's turn is held through the pause, so guesses from
        // one address over many connections still come one per pause.
        if (call.failedLogin) Sleep(failedLoginPauseMs());
        turn.release();
        if (ok && call.newLoginState >= 0) {
            state = call.newLoginState;
            userName_ = call.newUserName;
            s->setUserName(userName_.c_str());
        }

        if (ok) {
            if (!errorText.isEmpty())
                writeLog(nullptr, kLogInfo, "MANAGER: Usuário %s comando %s:%s bem sucedido: %s", userName_.c_str(),
                         request.target.c_str(), request.command.c_str(), errorText.c_str());
            if (!send(formatOkReply(serializer.output()))) break;
        } else {
            writeLog(nullptr, kLogWarning, "MANAGER: Usuário %s comando %s:%s falhou: %s", userName_.c_str(),
                     request.target.c_str(), request.command.c_str(), errorText.c_str());
            if (!send(formatErrorReply(errorText))) break;
        }
        if (ok && !call.handOverQueue.isEmpty()) {
            handOver(call.handOverQueue);
            return;
        }
        if (closed) break;
    }
}
