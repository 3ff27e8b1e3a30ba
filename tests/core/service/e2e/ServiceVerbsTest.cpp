// The service program against this machine's real service manager. Every test leaves the
// service removed; the tests share one service name and so never run at the same time.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfgRoot.h"
#include "RunProgram.h"
#include "support/TestWait.h"

namespace {

// The name install registers; it is also the single argument at the end of the service's binary
// path.
const char kServiceName[] = "CorvaneVPN";

// Closes its handle when it goes out of scope; copying is deleted so the handle is closed only
// once.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

// Status-query access is enough to tell whether the service exists; a failed manager open also
// gives false.
bool serviceExists() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceA(manager.h, kServiceName, SERVICE_QUERY_STATUS) : nullptr);
    return static_cast<bool>(service);
}

// Gives 0 when the service is missing or the query fails; 0 is no SERVICE_* state, so a wait for
// any state keeps polling.
DWORD serviceState() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceA(manager.h, kServiceName, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status = {};
    if (!service || !QueryServiceStatus(service.h, &status)) return 0;
    return status.dwCurrentState;
}

// Waits (bounded) until the service is in the state.
bool waitForState(DWORD state, int timeoutMs = 15000) {
    // Polls every 100 ms until the timeout.
    return testsupport::waitUntil([state] { return serviceState() == state; }, timeoutMs, 100);
}

struct ServiceConfig {
    bool ok = false;
    DWORD type = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::string binaryPath;
    std::string displayName;
    std::string account;
};

ServiceConfig queryConfig() {
    ServiceConfig cfg;
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceA(manager.h, kServiceName, SERVICE_QUERY_CONFIG) : nullptr);
    if (!service) return cfg;
    DWORD needed = 0;
    // The first call, with no buffer, only reports the size needed; the second fills a buffer of
    // that size plus one byte.
    QueryServiceConfigA(service.h, nullptr, 0, &needed);
    std::vector<char> buf(needed + 1);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    if (!QueryServiceConfigA(service.h, q, static_cast<DWORD>(buf.size()), &needed)) return cfg;
    cfg.ok = true;
    cfg.type = q->dwServiceType;
    cfg.startType = q->dwStartType;
    cfg.errorControl = q->dwErrorControl;
    // Missing strings become empty, so the comparisons below never read a null pointer.
    cfg.binaryPath = q->lpBinaryPathName ? q->lpBinaryPathName : "";
    cfg.displayName = q->lpDisplayName ? q->lpDisplayName : "";
    cfg.account = q->lpServiceStartName ? q->lpServiceStartName : "";
    return cfg;
}

// Stops and deletes the service when it exists (left over from an aborted run).
void removeService() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceA(manager.h, kServiceName, SERVICE_ALL_ACCESS) : nullptr);
    if (!service) return;
    SERVICE_STATUS status = {};
    // Waits for STOPPED only if the stop was accepted; then the delete runs.
    if (ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
        waitForState(SERVICE_STOPPED, 10000);
    }
    DeleteService(service.h);
}

// The exact form install writes: the program path in quotes, then the service name as an argument.
std::string quotedBinaryPath() { return "\"" + serviceProgramPath() + "\" CorvaneVPN"; }

class ServiceVerbs : public testing::Test {
protected:
    // Removing before and after each test keeps a failed or aborted test from leaving the service
    // for the next one.
    void SetUp() override { removeService(); }
    void TearDown() override { removeService(); }
};

TEST_F(ServiceVerbs, InstallRegistersQuotedAutoStartInteractiveService) {
    ASSERT_FALSE(serviceExists());
    const RunResult install = runServiceProgram("install");
    ASSERT_TRUE(install.finished);
    EXPECT_EQ(install.exitCode, 0u);

    const ServiceConfig cfg = queryConfig();
    ASSERT_TRUE(cfg.ok);
    // 0x110 is SERVICE_WIN32_OWN_PROCESS (0x10) combined with SERVICE_INTERACTIVE_PROCESS (0x100).
    EXPECT_EQ(cfg.type, 0x110u);
    EXPECT_EQ(cfg.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(cfg.errorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
    EXPECT_EQ(cfg.binaryPath, quotedBinaryPath());
    EXPECT_EQ(cfg.displayName, "Corvane VPN ");
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));

    // The event source names the same binary path.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\CorvaneVPN",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    char text[1024] = {};
    // One byte of text is held back, so the value always ends in a terminator.
    DWORD size = sizeof text - 1, type = 0, types = 0, typesSize = sizeof types;
    EXPECT_EQ(RegQueryValueExA(key, "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::string(text), quotedBinaryPath());
    EXPECT_EQ(RegQueryValueExA(key, "TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&types), &typesSize),
              ERROR_SUCCESS);
    // 7 is error, warning and information events combined (1 | 2 | 4).
    EXPECT_EQ(types, 7u);
    RegCloseKey(key);
}

TEST_F(ServiceVerbs, VerifyExitsOneWhenTheServiceExistsAndZeroWhenNot) {
    RunResult verify = runServiceProgram("verify");
    ASSERT_TRUE(verify.finished);
    // Exit code 0 means the service does not exist.
    EXPECT_EQ(verify.exitCode, 0u);

    ASSERT_EQ(runServiceProgram("install").exitCode, 0u);
    // The verb is given in upper case and still works.
    verify = runServiceProgram("VERIFY");
    ASSERT_TRUE(verify.finished);
    EXPECT_EQ(verify.exitCode, 1u);

    ASSERT_EQ(runServiceProgram("uninstall").exitCode, 0u);
    EXPECT_FALSE(serviceExists());
    verify = runServiceProgram("verify");
    EXPECT_EQ(verify.exitCode, 0u);
}

TEST_F(ServiceVerbs, StartRunsTheServiceBodyAndStopAndUninstallEndIt) {
    ASSERT_EQ(runServiceProgram("install").exitCode, 0u);
    // Path is cleared first, so the value read below can only come from the started service.
    deleteCfgValue("Path");

    const RunResult start = runServiceProgram("start");
    ASSERT_TRUE(start.finished);
    EXPECT_EQ(start.exitCode, 0u);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    // The body ran in service mode: it wrote the program directory.
    std::string path;
    // The service writes Path on its own schedule, so this polls for up to 5 s; if it never
    // appears, path stays empty and the next check fails.
    testsupport::waitUntil([&] { return readCfgText("Path", path); }, 5000, 100);
    EXPECT_EQ(path, serviceProgramDirectory());

    // Pause and continue change only the reported state.
    {
        ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ScHandle service(OpenServiceA(manager.h, kServiceName, SERVICE_ALL_ACCESS));
        SERVICE_STATUS status = {};
        ASSERT_TRUE(ControlService(service.h, SERVICE_CONTROL_PAUSE, &status));
        EXPECT_TRUE(waitForState(SERVICE_PAUSED));
        // 7 means stop, pause/continue and shutdown are accepted (1 | 2 | 4).
        EXPECT_EQ(status.dwControlsAccepted, 7u);
        ASSERT_TRUE(ControlService(service.h, SERVICE_CONTROL_CONTINUE, &status));
        EXPECT_TRUE(waitForState(SERVICE_RUNNING));
    }

    const RunResult stop = runServiceProgram("stop");
    ASSERT_TRUE(stop.finished);
    EXPECT_EQ(stop.exitCode, 0u);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
    // Stop also switches the start type to demand start.
    EXPECT_EQ(queryConfig().startType, static_cast<DWORD>(SERVICE_DEMAND_START));

    // "startnow" starts it again without changing the start type back.
    EXPECT_EQ(runServiceProgram("startnow").exitCode, 0u);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(queryConfig().startType, static_cast<DWORD>(SERVICE_DEMAND_START));

    const RunResult uninstall = runServiceProgram("uninstall");
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_FALSE(serviceExists());
}

TEST_F(ServiceVerbs, StartWithoutTheServiceInstallsItWithAQuotedPathAndStartsIt) {
    ASSERT_FALSE(serviceExists());
    const RunResult start = runServiceProgram("start");
    ASSERT_TRUE(start.finished);
    EXPECT_EQ(start.exitCode, 0u);
    const ServiceConfig cfg = queryConfig();
    ASSERT_TRUE(cfg.ok);
    EXPECT_EQ(cfg.binaryPath, quotedBinaryPath());
    EXPECT_EQ(cfg.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));

    EXPECT_EQ(runServiceProgram("uninstall").exitCode, 0u);
    // Uninstall removes what start installed.
    EXPECT_FALSE(serviceExists());
}

TEST_F(ServiceVerbs, StartTypeVerbsChangeOnlyTheStartType) {
    // Without the service they change nothing and still exit with 1.
    EXPECT_EQ(runServiceProgram("autostart").exitCode, 1u);
    EXPECT_EQ(runServiceProgram("manualstart").exitCode, 1u);
    EXPECT_FALSE(serviceExists());

    ASSERT_EQ(runServiceProgram("install").exitCode, 0u);
    // Exit code 1 even when the change is made; only the start type shows the effect.
    EXPECT_EQ(runServiceProgram("manualstart").exitCode, 1u);
    EXPECT_EQ(queryConfig().startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(runServiceProgram("autostart").exitCode, 1u);
    // Autostart switches it back to automatic start.
    EXPECT_EQ(queryConfig().startType, static_cast<DWORD>(SERVICE_AUTO_START));
    // "stop" of a service that is not running fails, but leaves the start type at demand.
    EXPECT_EQ(runServiceProgram("stop").exitCode, 0u);
    EXPECT_EQ(queryConfig().startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
