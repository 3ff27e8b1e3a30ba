// Service types of the tests: fake types under the product's type names, a registry root of
// the test's own standing in for the configuration root, waits that return at once, and
// connections that only record what was done to them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/StringSerializer.h"
#include "core/registry/win/RegistryKey.h"
#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/RunningServices.h"
#include "core/service/win/Service.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "support/TestFiles.h"

// Parameters of every fake type: the base rows, then SERVER. setParams refuses SERVER
// "refuse" with the text "recusado"; start fails (state ERROR) for SERVER "fail-start".
struct FakeParams : ServiceParams {
    CV_RECORD(FakeParams)
    RcString server;
};

class FakeService : public Service {
public:
    FakeService(const char* type, bool allowMultiple, bool hidden, bool withGroups)
        : Service(allowMultiple, hidden), type_(type), withGroups_(withGroups) {}
    ~FakeService() override;

    const char* typeName() const override { return type_; }
    ServiceParams* createParams() override {
        auto* p = new FakeParams();
        p->service = type_;
        return p;
    }
    bool setParams(ServiceParams* params, RcString& errorText) override {
        auto* p = dynamic_cast<FakeParams*>(params);
        if (!p || p->server == "refuse") {
            errorText = "recusado";
            return false;
        }
        return Service::setParams(params, errorText);
    }
    void start() override {
        auto* p = dynamic_cast<FakeParams*>(params());
        if (p && p->server == "fail-start") {
            setState(kServiceError);
            return;
        }
        Service::start();
    }
    ParamList<GroupParams>* groupParams() override { return withGroups_ ? &groups_ : nullptr; }
    void groupChanged(GroupParams& entry) override { changedGroups.push_back(entry.group.c_str()); }

    std::vector<std::string> changedGroups;
    static int destroyed;

private:
    const char* type_;
    bool withGroups_;
    ParamList<GroupParams> groups_;
};

// A connection that records close(); with `endsOnClose` it ends (destroy) when closed, as a
// connection whose thread finishes at once.
class FakeConnection : public BaseConnection {
public:
    FakeConnection(Service* service, SocketEndpoint remote, SocketEndpoint local, uint32_t lastTime,
                   bool endsOnClose, uint32_t threadId = 0)
        : BaseConnection(service), remote_(remote), local_(local), lastTime_(lastTime),
          endsOnClose_(endsOnClose), threadId_(threadId) {}

    void close() override {
        ++closes;
        if (endsOnClose_) destroy();
    }
    SocketEndpoint remoteAddress() const override { return remote_; }
    SocketEndpoint localAddress() const override { return local_; }
    bool traffic(uint32_t& lastTime, uint64_t& in, uint64_t& out) const override {
        lastTime = lastTime_;
        in = 100;
        out = 200;
        return true;
    }
    RcString userName() const override { return RcString("maria"); }
    uint32_t threadId() const override { return threadId_; }
    bool terminateThread() override {
        ++terminations;
        return true;
    }

    int closes = 0;
    int terminations = 0;

private:
    SocketEndpoint remote_, local_;
    uint32_t lastTime_;
    bool endsOnClose_;
    uint32_t threadId_;
};

// Registers the five fake types in table order, points the service layer at a registry
// root of its own and the logs (the global one too) at a folder of its own, and makes every wait return at once (counting them). Everything is
// undone at the end: the instances are deleted, the table emptied.
class ServiceWorld {
public:
    ServiceWorld();
    ~ServiceWorld();

    // "<root>\cfg4" as an absolute path below HKCU, and as a relative one for the raw reads.
    std::string cfgAbs() const { return registry.abs("cfg4"); }
    std::string cfg(const std::string& sub = "") const { return sub.empty() ? "cfg4" : "cfg4\\" + sub; }

    // Seeds an instance key with SERVICE and the given DWORD / string values.
    void seedInstance(const std::string& name, const char* type, int autoStart, const char* status = nullptr,
                      const char* server = nullptr) const;

    // A new instance of the type, named automatically, configured with SERVER and listed.
    FakeService* add(const char* type, const char* server = "a", int autoStart = 0);

    // The text of a log file below the world's log folder ("global.log": the global log).
    std::string logText(const std::string& name = "global.log") const { return testsupport::readFile(logDir.file(name)); }

    TestRegistryRoot registry;
    testsupport::TempDir logDir{"svclogs"};
    int pauses = 0;
    std::function<void()> onPause;   // run at each wait
};

// The request text of a record, and a record's text.
inline std::string textOf(ParamLoader& record) { return StringSerializer::toText(record).c_str(); }
inline std::string textOf(ParamLoader&& record) { return StringSerializer::toText(record).c_str(); }

struct CommandOutcome {
    bool result = false;
    std::string text;
    std::string reply;
};

// Runs a command word at a target: "SERVICES" or an instance name (an unknown instance
// gives result false and text "<no instance>").
CommandOutcome runCommand(const std::string& target, const std::string& command, const std::string& request);
