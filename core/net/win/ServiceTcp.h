// ServiceTcp: the base of every service that listens on a TCP port. It adds to Service a
// listening socket with a listener thread (the accept loop), the limit MAX_REQUESTS on
// live connections, the IP access check against the allowed networks (ALLOWED_NETS), and
// an optional server TLS context that concrete types attach to accepted sockets
// (startSsl). The concrete type makes its connection object in acceptConnection.
//
// States: STOPPED -> start -> RUNNING after a successful listen, ERROR when the port is
// in use -> stop -> STOPPED. A change of PORT or MAX_REQUESTS while RUNNING restarts the
// listener.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "core/net/IpAccessCache.h"
#include "core/net/ServiceTcpParams.h"
#include "core/net/win/ServerTlsContext.h"
#include "core/service/win/Service.h"
#include "core/sys/win/Handles.h"

class CV_IPv4Socket;
class Session;

class ServiceTcp : public Service {
public:
    // Flags word of accepted sockets: idle time-out on, 5 minutes.
    static constexpr uint32_t kAcceptedSocketFlags = 0x85;
    static constexpr int kStartWaitSteps = 100;   // of 100 ms
    static constexpr int kStopWaitSteps = 21;     // of 100 ms

    ServiceTcp(bool allowMultiple, bool hiddenFromList);
    // Releases the TLS context; the access cache leaves the observers.
    ~ServiceTcp() override;

    // Checks PORT, installs the parameters, loads the TLS context (SSL_CONFIG 1-3; a
    // failure keeps the previous one), rebuilds the access cache, and restarts a running
    // listener when PORT or MAX_REQUESTS changed. False (nothing changed) for a bad PORT.
    bool setParams(ServiceParams* params, RcString& errorText) override;
    // Starts the listener thread and waits (at most 10 s) until it listens or failed.
    void start() override;
    // Ends the listener (at most about 2 s, then its thread is terminated). Safe to call
    // from two threads at once (a management STOP during the shutdown): the second waits
    // for the first and finds nothing left to end.
    void stop() override;
    // The base information, PORT as decimal text.
    void fillInfo(ServiceInfo& info) override;

    // The listener thread's body.
    virtual void listenLoop();
    // Makes the type's connection for an accepted socket of the session, and starts it.
    // Runs on the listener thread: it must hand the connection to its own thread quickly.
    // The socket belongs to the callee from here on.
    virtual void acceptConnection(CV_IPv4Socket* socket, Session* session) = 0;

    // Attaches the TLS context to an accepted socket (server side). Without TLS
    // configured: true. Configured but without a context, or the start failed: the line
    // "<type>: Erro ao iniciar SSL: <reason>" (warning) and false; the caller closes.
    bool startSsl(CV_IPv4Socket& socket);

    // The TCP parameters installed (null before the first setParams).
    ServiceTcpParams* tcpParams() const;
    // A counted reference to the TLS context (the caller releases it), for connections
    // that hold it beyond the accept; null when there is none.
    ServerTlsContext* tlsContextRef();
    // The port the listener is bound to (PORT, or the system's choice for PORT 0 where
    // allowed); 0 while not listening.
    int boundPort() const { return boundPort_.load(); }
    bool hasTlsContext();

    // Tests: called by stop() once the listener thread has ended, before the listener is
    // torn down (null: none).
    static void setListenerEndedHookForTests(void (*hook)());

protected:
    // The algorithms a new TLS context of these parameters is restricted to, before its
    // credentials are acquired (SSL_CONFIG 1-3); empty (the base): no restriction.
    virtual TlsAlgorithmList tlsAlgorithms(const ServiceTcpParams& params) const { return {}; }

    bool allowPortZero_ = false;   // true: PORT may be 0 (the system picks a port)
    bool checkIpAccess_ = true;    // peers are checked against the access cache

private:
    static DWORD WINAPI listenerMain(void* argument);
    // The TLS context for the parameters: kept, replaced or (failure) kept with a log line.
    void loadTlsContext(const ServiceTcpParams& params);
    // A counted reference to the current context (null when none), and the SSL_CONFIG it
    // was loaded for.
    ServerTlsContext* tlsContext(int32_t& sslConfig);
    // Closes and deletes an accepted socket that will not be served.
    static void dropSocket(CV_IPv4Socket* socket);

    std::mutex listenerLock_;               // serializes start() and stop() (listener_, listenSocket_)
    std::atomic<bool> stopFlag_{false};
    UniqueHandle listener_;
    CV_IPv4Socket* listenSocket_ = nullptr;
    std::atomic<int> boundPort_{0};
    IpAccessCache accessCache_;
    std::mutex tlsLock_;                    // guards tls_ (only the pointer and its count) and sslConfig_
    ServerTlsContext* tls_ = nullptr;
    // SSL_CONFIG of the installed parameters, for startSsl: it runs outside the command lock,
    // where the parameters may be replaced and released at any moment.
    int32_t sslConfig_ = 0;
};
