// The control protocol beside the HTTP server in the test process: a management service
// on a port the system picks, with a user base in the HTTP world's registry area holding
// the administrator "administrador" (password "segredo"), and a client that sends one
// request line and reads its reply, with bounded waits.
#pragma once

#include <string>

#include "HttpsrvWorld.h"
#include "management/server/win/ServiceManager.h"

namespace httptest {

class ControlPort {
public:
    // The world must outlive the control port.
    explicit ControlPort(HttpWorld& world);
    ~ControlPort();
    ControlPort(const ControlPort&) = delete;
    ControlPort& operator=(const ControlPort&) = delete;

    bool running() const { return port_ != 0; }
    // LOGIN on a new connection from `from`, then, when `then` is given, that request on
    // the same connection: the last reply ("+OK ..." or "-ERR ...\r\n"), or "" when the
    // connection ended or a reply did not come within `timeoutMs`.
    std::string login(const char* from, const char* password, const char* then = nullptr, int timeoutMs = 10000);

private:
    class Manager : public ServiceManager {
    public:
        Manager();
    };
    Manager manager_;
    uint16_t port_ = 0;
};

}  // namespace httptest
