// The world of the connection and session tests: a clock of their own, a fresh session
// table, the logs (AUTH included) in a folder of their own, CVDATADIR pointing at a
// folder of their own, and connections that run until told to end.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "core/log/Log.h"
#include "core/net/NetClock.h"
#include "core/net/win/AuthLog.h"
#include "core/net/win/Connection.h"
#include "core/net/win/SessionTable.h"
#include "core/service/win/Service.h"
#include "support/TestFiles.h"

class NetWorld {
public:
    NetWorld() {
        now = 1700000000;
        setNetClock([] { return now.load(); });
        setLogDataDirectory((logDir.path() + "\\").c_str());
        globalLogChannel()->open("global.log");
        openAuthLog();
        ::SetEnvironmentVariableA("CVDATADIR", dataDir.path().c_str());
        ::CreateDirectoryA(dataDir.file("sessions").c_str(), nullptr);
        initSessionTable();
        setAuthVerbosity(1);
    }
    ~NetWorld() {
        now += 100000;   // every idle session ends at the next look-up
        findOrCreateSession(0x01010101, "", false);
        closeSessionTable();
        initSessionTable();
        closeAuthLog();
        globalLogChannel()->close();
        setLogDataDirectory(nullptr);
        ::SetEnvironmentVariableA("CVDATADIR", nullptr);
        setNetClock(nullptr);
        setAuthVerbosity(1);
    }
    std::string authLog() const { return testsupport::readFile(logDir.file("logs\\AUTH.LOG")); }
    std::string log(const std::string& name) const { return testsupport::readFile(logDir.file(name)); }

    static std::atomic<uint32_t> now;
    testsupport::TempDir logDir{"netlogs"};
    testsupport::TempDir dataDir{"netdata"};
};

// A service that only counts; connections of the tests belong to it.
class CountingService : public Service {
public:
    CountingService() : Service(true, false) {}
    const char* typeName() const override { return "COUNTER"; }
};

// A connection without a socket whose run() waits until `release` is set.
class HeldConnection : public Connection {
public:
    HeldConnection(Service* service, Session* session, std::atomic<bool>& release, std::atomic<int>& ran)
        : Connection(service, nullptr, session), release_(release), ran_(ran) {}
    void run() override {
        ran_.fetch_add(1);
        while (!release_.load()) ::Sleep(5);
    }

private:
    std::atomic<bool>& release_;
    std::atomic<int>& ran_;
};
