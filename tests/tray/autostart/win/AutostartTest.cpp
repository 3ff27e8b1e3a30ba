// "trayconsole uninstall" against the real service manager: which version codes stop and
// delete the service, and which autostart values go.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/registry/win/RegistryKey.h"
#include "core/service/win/EventReport.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "support/TestFiles.h"
#include "tray/autostart/win/Autostart.h"

namespace {

const char kRun[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunServices[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// Opens the service with query access only, so it reports false both when the service is gone and
// when the manager itself cannot be opened.
bool serviceExists() {
    UniqueScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    UniqueScHandle service(::OpenServiceA(manager.get(), "CorvaneVPN", SERVICE_QUERY_STATUS));
    return service.valid();
}

// Installed and not started: the removal's stop is refused at once, its delete is not.
void installService() {
    UniqueScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager.valid());
    // The executable path is quoted so that spaces in the build folder do not split it, and the
    // service name follows as its argument.
    const std::string path = "\"" + testsupport::windowsPath(CV_TUNNELSVC_EXE) + "\" CorvaneVPN";
    UniqueScHandle service(::CreateServiceA(manager.get(), "CorvaneVPN", "Corvane VPN ", SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                            path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // An existing service is accepted because the cases with codes 0 to 5 leave it installed, and
    // the next case installs again.
    ASSERT_TRUE(service.valid() || ::GetLastError() == ERROR_SERVICE_EXISTS) << ::GetLastError();
}

// Writes the service's own value and an unrelated second value, so that each check can tell that
// removal deletes only its own name.
void setValue(const char* keyPath) {
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.open(keyPath, true, true));
    ASSERT_TRUE(key.writeString("CorvaneVPN", "C:\\corvane\\trayconsole.exe"));
    ASSERT_TRUE(key.writeString("Outro", "fica"));
}

// Gives false when the key cannot be opened as well as when the value is absent.
bool hasValue(const char* keyPath, const char* name) {
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    return key.open(keyPath, false, false) && key.queryValueType(name, nullptr);
}

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        // Collects each reported message in order, so that tests can compare the exact sequence of
        // reports.
        setEventReportHook([this](const char*, const char*, const char* message, bool) { reports.push_back(message); });
    }
    void TearDown() override {
        setEventReportHook(nullptr);
        // Goes back to the system's own code and drops the cached one; otherwise an override
        // cached here would carry into later tests.
        overrideWindowsVersion(-1);
        forgetAutostartWindowsVersion();
    }
    void removeWithCode(int code) {
        // The override only takes effect after the forget, because the code is cached at its first
        // use.
        overrideWindowsVersion(code);
        forgetAutostartWindowsVersion();
        EXPECT_TRUE(removeAutostart("CorvaneVPN"));
    }
    std::vector<std::string> reports;
};

// Codes 0 to 5 keep the service and delete only its RunServices value. Codes 6 to 16 stop and
// delete the service and leave that value. Every code removes the Run value.
TEST_F(Autostart, NtCodesStopAndDeleteTheServiceOthersOnlyTheRunServicesValue) {
    struct Case {
        int code;
        bool service;
    };
    const Case cases[] = {
        {0, false}, {2, false}, {3, false}, {4, false}, {5, false},
        {6, true}, {7, true}, {8, true}, {9, true}, {10, true}, {11, true}, {12, true},
        {13, true}, {14, true}, {15, true}, {16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Reinstalled on each pass, since the cases from 6 up delete the service.
        installService();
        setValue(kRun);
        setValue(kRunServices);
        ASSERT_TRUE(serviceExists());
        // Cleared so that only this removal's reports are compared.
        reports.clear();
        removeWithCode(c.code);
        // Shows that the forced code was read after the cache was cleared.
        EXPECT_EQ(c.code, autostartWindowsVersion());
        EXPECT_FALSE(hasValue(kRun, "CorvaneVPN"));
        EXPECT_TRUE(hasValue(kRun, "Outro"));
        // For example, code 5 gives service false: the service is still there, its RunServices
        // value is gone and nothing is reported.
        EXPECT_EQ(!c.service, serviceExists());
        EXPECT_EQ(c.service, hasValue(kRunServices, "CorvaneVPN"));
        EXPECT_TRUE(hasValue(kRunServices, "Outro"));
        // The stop fails because installService creates the service as demand-start and never
        // starts it, yet the delete still goes ahead.
        if (c.service) EXPECT_EQ((std::vector<std::string>{"Failed to stop service.", "Service deleted."}), reports);
        else EXPECT_TRUE(reports.empty());
    }
}

TEST_F(Autostart, WithoutARunValueTheServiceStillGoes) {
    installService();
    {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        // A failed open is ignored, since the value may not exist.
        if (key.open(kRun, false, true)) (void)key.deleteValue("CorvaneVPN");
    }
    removeWithCode(12);
    EXPECT_FALSE(serviceExists());
    // Nothing left to remove: the same call reports the missing service and still succeeds.
    reports.clear();
    // The cached code 12 still applies, because nothing forgets it between the two calls.
    EXPECT_TRUE(removeAutostart("CorvaneVPN"));
    EXPECT_EQ((std::vector<std::string>{"OpenService failed."}), reports);
}

TEST_F(Autostart, TheVersionCodeIsTakenOnceAtTheFirstUse) {
    overrideWindowsVersion(4);
    forgetAutostartWindowsVersion();
    EXPECT_EQ(4, autostartWindowsVersion());
    overrideWindowsVersion(12);
    // The new override is ignored while the first code stays cached.
    EXPECT_EQ(4, autostartWindowsVersion());
    // Back to the system's own code for later uses.
    overrideWindowsVersion(-1);
    forgetAutostartWindowsVersion();
}

}  // namespace
