// ConnectionManager: one client of the management service. Its thread reads a request
// line and its body, finds the serving row of the command table for the connection's
// login state, runs it (under the management lock unless the row says otherwise) and
// writes one reply; STARTLOG and SYSMON turn the connection into a stream of an event
// queue.
#pragma once

#include <cstdint>

#include "core/net/win/Connection.h"
#include "core/text/RcString.h"

class ServiceManager;

class ConnectionManager : public Connection {
public:
    static constexpr uint32_t kSocketFlags = 0xF8;   // receive time-out on, 120 idle minutes
    static constexpr int kBufferSize = 4096;

    ConnectionManager(ServiceManager* service, CV_IPv4Socket* socket, Session* session);

    void run() override;
    RcString loggedInUser() const { return userName_; }
    ServiceManager* manager() const { return manager_; }
    // The session's client address (network order); 0 without a session.
    uint32_t clientAddress() const;

    // Pause after a refused login (tests shorten it).
    static void setFailedLoginPauseForTests(unsigned milliseconds);

protected:
    ~ConnectionManager() override;

private:
    bool send(const RcString& reply);
    void handOver(const RcString& queue);

    ServiceManager* const manager_;
    RcString userName_;
    char buffer_[kBufferSize];
};
