// A TCP service of the tests, driven line by line on standard input by a native test
// script: an echo service (each line read is sent back) on the real ServiceTcp, with its
// parameters, the per-address limit and the network configuration set by commands.
//
//   set key=value ...    port=, max=, allowed=a,b,c (or -), ssl=, cert=   -> ok | err <text>
//   start                -> state <n> port <bound port>
//   stop                 -> stopped <milliseconds> state <n>
//   limit <n>            -> ok             (MaxConnectionsPerIp)
//   net <name> <type> <address> <mask> <control> [<expires in s>]  -> ok  (entry appended)
//   advance <seconds>    -> ok             (the connection layer's clock moves on)
//   counts               -> threads <n> live <n> sessions <n> waiting <n>
//   logfind <text>       -> yes | no       (in the service's log file)
//   quit
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "core/codec/DottedAddress.h"
#include "core/log/Log.h"
#include "core/net/NetClock.h"
#include "core/net/NetworkConfig.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/Connection.h"
#include "core/net/win/ServiceTcp.h"
#include "core/net/win/SessionTable.h"
#include "core/net/win/SocketLayer.h"
#include "core/service/win/RunningServices.h"

namespace {

// Echoes each line: run() reads a line of at most 512 bytes from the socket and sends exactly
// those n bytes back. It ends at the first read giving zero or less, or at a send that does not
// take all n bytes.
class EchoConnection : public Connection {
public:
    EchoConnection(Service* service, CV_IPv4Socket* socket, Session* session)
        : Connection(service, socket, session) {}

    void run() override {
        CV_IPv4Socket* s = socket();
        // A connection whose socket is gone ends at once without reading.
        if (!s) return;
        char line[512];
        for (;;) {
            const int n = s->readLine(line, sizeof line);
            if (n <= 0) return;
            if (s->send(line, n, 0) != n) return;
        }
    }
};

class EchoService : public ServiceTcp {
public:
    EchoService() : ServiceTcp(true, false) {}
    const char* typeName() const override { return "ECHO"; }
    ServiceParams* createParams() override { return new ServiceTcpParams(); }

    // A socket whose startSsl fails is closed and deleted here, since no connection takes it;
    // otherwise it is handed to a new EchoConnection, which runs once start() is called.
    void acceptConnection(CV_IPv4Socket* socket, Session* session) override {
        if (!startSsl(*socket)) {
            socket->close(false);
            delete socket;
            return;
        }
        auto* c = new EchoConnection(this, socket, session);
        c->start();
    }
};

// Full path of the service's log file, read whole by every logfind.
std::string logPath;

// The connection layer's clock: the system's, moved on by the "advance" commands.
std::atomic<uint32_t> g_clockOffset{0};
// Seconds since the epoch cut to 32 bits, plus every second that advance has added. The offset is
// atomic because connection threads read the clock while the command loop moves it.
uint32_t hostClock() { return static_cast<uint32_t>(std::time(nullptr)) + g_clockOffset.load(); }

void reply(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Counts the queued connections across all sessions; with nullptr the walk covers every session's
// connections.
int waitingTotal() {
    int waiting = 0;
    forEachSessionConnection(nullptr, [&](Connection& c) { waiting += c.waiting ? 1 : 0; });
    return waiting;
}

// Only strict dotted notation is accepted; a false here makes the net command answer "err
// address".
bool parseAddress(const std::string& text, uint32_t& out) {
    return parseDottedAddress(text.c_str(), text.size(), &out, DottedSyntax::Strict);
}

}  // namespace

// argv[1] is the folder for the log; without it the host exits with 2. The socket layer, log
// folder, registry place, clock, session table and an empty network configuration are all set up
// before the service exists.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    initSocketLayer(1);
    setLogDataDirectory((dir + "\\").c_str());
    setServiceRegistryPlace(HKEY_CURRENT_USER, "\\Software\\CorvaneTests\\EchoHost\\cfg4");
    setNetClock(hostClock);
    initSessionTable();
    installNetworkParams(new NetworkParams());
    logPath = dir + "\\echo.log";

    EchoService service;
    service.setInstanceName("ECHO");
    ServiceTcpParams* params = new ServiceTcpParams();
    params->logFile = "echo.log";
    RcString error;
    if (!service.setParams(params, error)) {}   // PORT 0 is refused: the first set gives one
    // The params are released right after setParams, whatever it answered.
    params->release();

    char buffer[1024];
    // Each input line is one command: its first word picks the branch and the rest is read from
    // the same stream. fgets splits a line longer than 1023 characters into several commands.
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::istringstream in(buffer);
        std::string word;
        in >> word;
        if (word == "quit") break;
        if (word == "set") {
            auto* p = new ServiceTcpParams();
            p->logFile = "echo.log";
            // The new params start from the current ones, so a set changes only the keys it names
            // and keeps the rest.
            if (auto* current = service.tcpParams()) p->copyFieldsFrom(*current);
            std::string pair;
            while (in >> pair) {
                const size_t eq = pair.find('=');
                // A pair without '=' gives its key an empty value.
                const std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
                if (key == "port") p->port = std::stoi(value);
                else if (key == "max") p->maxRequests = std::stoi(value);
                else if (key == "ssl") p->sslConfig = std::stoi(value);
                else if (key == "cert") p->sslCertificate = value.c_str();
                else if (key == "allowed") {
                    p->allowedNets.clear();
                    // allowed=- empties the list; allowed=a,b gives the two entries a and b.
                    std::stringstream names(value == "-" ? "" : value);
                    std::string name;
                    while (std::getline(names, name, ',')) p->allowedNets.add()->value = name.c_str();
                }
            }
            RcString text;
            // On refusal the service's reason is in text and sent back after "err".
            const bool ok = service.setParams(p, text);
            p->release();
            reply(ok ? "ok" : "err " + std::string(text.c_str()));
        } else if (word == "start") {
            service.start();
            reply("state " + std::to_string(service.state()) + " port " + std::to_string(service.boundPort()));
        } else if (word == "stop") {
            // GetTickCount is sampled around stop() to report how long it blocked; the unsigned
            // DWORD subtraction stays right across a wraparound of the tick count.
            const DWORD begin = ::GetTickCount();
            service.stop();
            reply("stopped " + std::to_string(::GetTickCount() - begin) + " state " + std::to_string(service.state()));
        } else if (word == "limit") {
            int n = 0;
            in >> n;
            // A negative n converts to a large unsigned limit.
            setMaxConnectionsPerIp(static_cast<uint32_t>(n));
            reply("ok");
        } else if (word == "net") {
            std::string name, address, mask;
            int type = 0, control = 0, expires = 0;
            in >> name >> type >> address >> mask >> control >> expires;
            // Changes go to a snapshot copy that is sorted and installed whole before observers
            // are told. On a bad address the copy is deleted and the installed configuration stays
            // as it was.
            NetworkParams* next = snapshotNetworkParams();
            NetworkAddress* entry = next->netList.add();
            entry->name = name.c_str();
            entry->type = type;
            entry->control = control;
            if (!parseAddress(address, entry->address) || !parseAddress(mask, entry->mask)) {
                delete next;
                reply("err address");
                continue;
            }
            // The expiry is on the same clock that advance moves: for example, "expires 60"
            // followed by "advance 61" puts the entry past its time.
            if (expires != 0) entry->expirationTime = static_cast<int32_t>(netNow() + expires);
            sortNetworkList(next->netList);
            installNetworkParams(next);
            notifyNetConfigObservers();
            reply("ok");
        } else if (word == "advance") {
            uint32_t seconds = 0;
            in >> seconds;
            g_clockOffset.fetch_add(seconds);
            reply("ok");
        } else if (word == "counts") {
            reply("threads " + std::to_string(Connection::runningThreads()) + " live " +
                  std::to_string(service.liveConnections().load()) + " sessions " + std::to_string(sessionCount()) +
                  " waiting " + std::to_string(waitingTotal()));
        } else if (word == "logfind") {
            std::string rest;
            std::getline(in, rest);
            // Drops the one blank after the word and the trailing CR or LF, so "logfind a b"
            // searches for "a b" with its inner blank kept.
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
            RcString text;
            // A log file that cannot be read answers no.
            const bool found = text.readFile(logPath.c_str()) && std::strstr(text.c_str(), rest.c_str());
            reply(found ? "yes" : "no");
        } else {
            reply("err unknown");
        }
    }
    // On quit or end of input the service is stopped and the installed network configuration is
    // removed.
    service.stop();
    installNetworkParams(nullptr);
    return 0;
}
