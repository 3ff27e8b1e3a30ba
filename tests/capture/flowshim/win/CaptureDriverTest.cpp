// The capture driver chosen for this process: version code, the cfg4 setting "netdriver"
// and the old device's presence; and the interface index of an address.
#include "capture/flowshim/win/CaptureDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capture/flowshim/win/CaptureWorld.h"
#include "core/app/win/MachineKey.h"
#include "core/sys/win/SystemHelpers.h"

using testsupport::dotted;

namespace {

// The setting for the test's span, the value found before put back after.
class NetdriverSetting {
public:
    // It records whether the value exists and its current string, so the destructor can put it
    // back.
    NetdriverSetting() {
        RegistryKey key;
        if (openLocalMachineKey(key, kCfgRoot)) {
            DWORD type = 0;
            had_ = key.queryValueType("netdriver", &type);
            saved_ = key.readString("netdriver");
        }
    }
    // A value that existed is written back as a string. A value that did not exist is deleted.
    ~NetdriverSetting() {
        RegistryKey key;
        if (!openLocalMachineKey(key, kCfgRoot)) return;
        if (had_) {
            EXPECT_TRUE(key.writeString("netdriver", saved_));
        } else {
            key.deleteValue("netdriver");
        }
    }
    // It writes the value as a DWORD, a type the choice must treat as no setting.
    void setNumber(uint32_t value) {
        RegistryKey key;
        ASSERT_TRUE(openLocalMachineKey(key, kCfgRoot));
        ASSERT_TRUE(key.writeDword("netdriver", value));
    }
    void set(const char* value) {
        RegistryKey key;
        ASSERT_TRUE(openLocalMachineKey(key, kCfgRoot));
        if (value) {
            ASSERT_TRUE(key.writeString("netdriver", value));
        } else {
            key.deleteValue("netdriver");
        }
    }

private:
    bool had_ = false;
    RcString saved_;
};

struct Version {
    // Overrides the version code the choice reads, and -1 restores it when the scope ends.
    explicit Version(int code) { overrideWindowsVersion(code); }
    ~Version() { overrideWindowsVersion(-1); }
};

}  // namespace

// Each case resets the kept choice, then sets the version code, the setting and whether the old
// device can be opened.
TEST(CaptureDriver, ChoiceBySystemSettingAndOldDeviceIsKeptOnceMade) {
    testsupport::CaptureWorld world;
    NetdriverSetting setting;
    struct Case {
        int code;
        const char* stored;   // null: no value
        bool oldDevice;
        const char* kind;
    } cases[] = {
        {15, "flowshim", false, "netdriver_wfp"}, {15, "divert", false, "divert"},
        {16, nullptr, true, "netdriver_wfp"},     {12, "divert", false, "divert"},
        {12, nullptr, true, "flowshim"},          {13, "winpcap", false, "netdriver_wfp"},
        {11, "", true, "flowshim"},               {9, "divert", true, "flowshim"},
        {0, "divert", false, "netdriver_wfp"},    {17, nullptr, false, "netdriver_wfp"},
    };
    auto oldDevice = std::make_shared<SimulatedWfpDevice>();
    for (const Case& c : cases) {
        resetCaptureDriverForTests();
        Version v(c.code);
        setting.set(c.stored);
        // The third argument controls whether the old device opens, which is what the probe sees.
        world.devices.attach("\\\\.\\Flowshim", oldDevice, c.oldDevice);
        EXPECT_EQ(chooseCaptureDriver(), c.kind) << c.code << " " << (c.stored ? c.stored : "(none)");
        // The old device is opened only to probe it, and closed at once.
        EXPECT_EQ(world.devices.openHandles("\\\\.\\Flowshim"), 0);
    }
    // A setting of another type reads as none.
    resetCaptureDriverForTests();
    {
        Version v(12);
        // Code 12 with no usable setting would probe, and the old device is absent here, so the
        // result is netdriver_wfp.
        setting.setNumber(1);
        world.devices.attach("\\\\.\\Flowshim", oldDevice, false);
        EXPECT_EQ(chooseCaptureDriver(), "netdriver_wfp");
    }
    // A kind once chosen stays, whatever changes after.
    resetCaptureDriverForTests();
    {
        Version v(15);
        setting.set("divert");
        // This choice is kept, so the next call returns divert even under code 9 and another
        // setting.
        EXPECT_EQ(chooseCaptureDriver(), "divert");
    }
    {
        Version v(9);
        setting.set("netdriver_wfp");
        EXPECT_EQ(chooseCaptureDriver(), "divert");
    }
    // An empty kind is not kept: the next call chooses again.
    resetCaptureDriverForTests();
    {
        Version v(6);
        // Code 6 gives no kind, and an empty result is not kept, so code 8 is chosen freshly as
        // flowshim.
        EXPECT_EQ(chooseCaptureDriver(), "");
    }
    {
        Version v(8);
        EXPECT_EQ(chooseCaptureDriver(), "flowshim");
    }
    resetCaptureDriverForTests();
}

// Code 10 always maps to flowshim, so any other result from a thread would count as wrong.
TEST(CaptureDriver, TheKeptKindIsSafeToReadFromManyThreads) {
    Version v(10);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // The even-numbered threads reset the kept kind on every third pass while the
                // other threads read it.
                if (t % 2 == 0 && i % 3 == 0) resetCaptureDriverForTests();
                if (chooseCaptureDriver() != "flowshim") ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    resetCaptureDriverForTests();
}

TEST(CaptureDriver, InterfaceIndexOfAnAddress) {
    testsupport::CaptureWorld world;
    EXPECT_EQ(interfaceIndexOf(dotted("10.99.0.10")), 7);
    EXPECT_EQ(interfaceIndexOf(dotted("127.0.0.1")), 1);
    EXPECT_EQ(interfaceIndexOf(dotted("10.99.0.11")), -1);
    // When the address table cannot be read, even a known address gives -1.
    world.reads.failAddressTable = true;
    EXPECT_EQ(interfaceIndexOf(dotted("10.99.0.10")), -1);
}
