// HttpsrvService: the service type "HTTPSRV", a small HTTP/1.0 and HTTP/1.1 server on a TCP
// port. It serves files from DOCROOT and the aliased directories, lists directories, and
// runs the handler mapped to a file's extension (CGI, FastCGI, ISAPI, or the built-in
// administration handler). Each accepted connection runs on a worker thread of the
// service's pool (idle workers are reused, oldest first) once it has its slot of the
// per-address limit, as every connection takes one; the configuration a connection starts
// with stays with it until it ends.
#pragma once

#include <memory>
#include <mutex>

#include "core/net/win/ServiceTcp.h"
#include "management/httpsrv/HttpsrvRecords.h"

class ConnectionHttpsrv;
class FastCgiPool;
class HttpWorkerPool;

class HttpsrvService : public ServiceTcp {
public:
    static constexpr const char* kTypeName = "HTTPSRV";
    // Under the documentation enterprise number: the product's services (1), the HTTP
    // server (1).
    static constexpr const char* kSnmpOid = "1.3.6.1.4.1.32473.1.1";
    // The factory row's create function.
    static Service* create();

    HttpsrvService();
    // Ends the idle workers (busy ones end after their connection: they keep the pool, not
    // the service) and every FastCGI program.
    ~HttpsrvService() override;

    // The object must be an HttpsrvConfig ("Bloco de parâmetros recebido não é
    // HttpsrvConfig" otherwise): builds its base environment and handler list and installs
    // it; only then is the FastCGI pool emptied and given the new programs, so a refused
    // change (a bad PORT) leaves the programs in force running.
    bool setParams(ServiceParams* params, RcString& errorText) override;
    ServiceParams* createParams() override;
    const char* typeName() const override { return kTypeName; }
    const char* snmpOid() override { return kSnmpOid; }
    void acceptConnection(CV_IPv4Socket* socket, Session* session) override;

    // The configuration in force with a reference for the caller (release() it); null
    // before the first setParams.
    HttpsrvConfig* acquireConfig();
    FastCgiPool& fastCgiPool() { return *fastCgi_; }
    // Worker threads that exist now (idle or busy), and the idle ones among them.
    int workerCount() const;
    int idleWorkerCount() const;

    // Connections served at once when MAX_REQUESTS is 0 (MAX_REQUESTS otherwise): far
    // below the process's connection threads, which the control protocol shares.
    static constexpr int kDefaultWorkerCeiling = 1000;
    // Tests lower the default ceiling (0: kDefaultWorkerCeiling).
    static void setDefaultWorkerCeilingForTests(int ceiling);
    // Runs a connection that holds its session's slot on a worker. Past the ceiling, past
    // its address's share of it, or when a new worker would take one of the connection
    // threads kept for the other services, the client is answered "503 Service Unavailable"
    // (without TLS; with TLS the connection is only closed); false then, and when no
    // thread can be had; the connection stays the caller's.
    bool serveOnWorker(ConnectionHttpsrv* connection);

private:
    std::mutex configLock_;   // guards config_ (the pointer and taking a reference)
    HttpsrvConfig* config_ = nullptr;
    std::shared_ptr<HttpWorkerPool> workers_;
    std::unique_ptr<FastCgiPool> fastCgi_;
};
