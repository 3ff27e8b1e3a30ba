// The interface list over a table-backed NetworkReads, with connection names and MTUs in
// the registry of the test prefix.
#include "vpn/nethelper/win/InterfaceList.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/registry/win/RegistryKey.h"
#include "core/sys/win/SystemHelpers.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "support/TestAddress.h"
#include "support/TestFiles.h"
#include "vpn/records/VpnRecords.h"

using testsupport::dotted;

namespace {

const char* const kNetworkClass =
    "\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char* const kInterfaces = "\\SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters\\Interfaces";

// A GUID in braces that no other test process uses.
std::string freshGuid() {
    static int serial = 0;
    char text[64];
    std::snprintf(text, sizeof text, "{%08lX-0000-4000-8000-%012X}", testsupport::processId(), ++serial);
    return text;
}

// Registry values of one adapter GUID, removed at the end.
struct AdapterKeys {
    std::string guid = freshGuid();
    bool named = false, mtu = false;
    void setName(const char* name) {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.open((std::string(kNetworkClass) + "\\" + guid + "\\Connection").c_str(), true, true));
        ASSERT_TRUE(key.writeString("Name", name));
        named = true;
    }
    void setMtuText(const char* value) {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.open((std::string(kInterfaces) + "\\" + guid).c_str(), true, true));
        ASSERT_TRUE(key.writeString("MTU", value));
        mtu = true;
    }
    void setMtu(uint32_t value) {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.open((std::string(kInterfaces) + "\\" + guid).c_str(), true, true));
        ASSERT_TRUE(key.writeDword("MTU", value));
        mtu = true;
    }
    ~AdapterKeys() {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        if (named && key.open(kNetworkClass, false, true)) key.deleteSubkeyTree(guid.c_str());
        if (mtu && key.open(kInterfaces, false, true)) key.deleteSubkeyTree(guid.c_str());
    }
};

std::string adapterName(const std::string& guid) { return "\\DEVICE\\TCPIP_" + guid; }

InterfaceEntryRow entry(uint32_t type, uint32_t mtu, const char* description) {
    InterfaceEntryRow e;
    e.type = type;
    e.mtu = mtu;
    e.description = description;
    e.physicalLength = 6;
    const uint8_t mac[6] = {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50};
    std::memcpy(e.physical, mac, 6);
    return e;
}

struct VersionOverride {
    explicit VersionOverride(int code) { overrideWindowsVersion(code); }
    ~VersionOverride() { overrideWindowsVersion(-1); }
};

struct InterfaceListTest : ::testing::Test {
    FakeNetworkReads reads;
    ScopedNetworkReads scope{reads};
};

}  // namespace

TEST_F(InterfaceListTest, EachAdapterWithItsNameTypeMacMtuAndAddresses) {
    AdapterKeys lan, bare;
    lan.setName("Conexão local");
    reads.addAdapter(4, adapterName(lan.guid));
    reads.setInterfaceEntry(4, entry(6, 1400, "Intel(R) PRO/1000"));
    reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), 4);
    reads.addAddress(dotted("127.0.0.1"), dotted("255.0.0.0"), 1);
    reads.addAddress(dotted("172.16.0.5"), dotted("255.255.0.0"), 4);
    reads.addAdapter(9, adapterName(bare.guid));
    reads.setInterfaceEntry(9, entry(53, 0, "tap"));

    NetworkInterfaceList list;
    ASSERT_TRUE(fillInterfaceList(list));
    ASSERT_EQ(list.list.count(), 2);
    const NetworkInterface& a = *list.list[0];
    EXPECT_EQ(a.interfaceIndex, 4);
    EXPECT_EQ(a.uglyName, lan.guid.c_str());
    EXPECT_EQ(a.prettyName, "Conexão local");
    EXPECT_EQ(a.description, "Intel(R) PRO/1000");
    EXPECT_EQ(a.mediaType, "Ethernet");
    EXPECT_EQ(a.mac[0], 0x02);
    EXPECT_EQ(a.mac[5], 0x50);
    EXPECT_EQ(a.mtu, 1400);
    ASSERT_EQ(a.ips.count(), 2);
    EXPECT_EQ(a.ips[0]->address, dotted("192.168.1.10"));
    EXPECT_EQ(a.ips[1]->mask, dotted("255.255.0.0"));
    const NetworkInterface& b = *list.list[1];
    EXPECT_EQ(b.mediaType, "Unknown (53)");
    EXPECT_EQ(b.ips.count(), 0);   // no IPv4 address
    EXPECT_EQ(b.prettyName, "");
    EXPECT_EQ(b.mtu, 1500);
}

TEST_F(InterfaceListTest, UnreadableEntryLeavesTypeDescriptionAndMacEmpty) {
    reads.addAdapter(5, "\\DEVICE\\TCPIP_eth0");   // no GUID in braces
    NetworkInterfaceList list;
    ASSERT_TRUE(fillInterfaceList(list));
    ASSERT_EQ(list.list.count(), 1);
    const NetworkInterface& a = *list.list[0];
    EXPECT_EQ(a.uglyName, "");
    EXPECT_EQ(a.prettyName, "");
    EXPECT_EQ(a.mediaType, "");
    EXPECT_EQ(a.description, "");
    EXPECT_EQ(a.mac[0], 0);
    EXPECT_EQ(a.mtu, 1500);
}

TEST_F(InterfaceListTest, NothingWithoutTheAdapterOrTheAddressTable) {
    reads.addAdapter(4, "\\DEVICE\\TCPIP_{X}");
    NetworkInterfaceList list;
    reads.failInterfaceTable = true;
    EXPECT_FALSE(fillInterfaceList(list));
    reads.failInterfaceTable = false;
    reads.failAddressTable = true;
    EXPECT_FALSE(fillInterfaceList(list));
    EXPECT_EQ(list.list.count(), 0);
}

TEST_F(InterfaceListTest, DialUpInterfaceTakesTheEntryNameByGuidElseByProjectedAddress) {
    AdapterKeys byGuid, byAddress, named;
    named.setName("Rede da casa");
    reads.addAdapter(20, adapterName(byGuid.guid));
    reads.addAdapter(21, adapterName(byAddress.guid));
    reads.addAddress(dotted("10.64.0.7"), dotted("255.255.255.255"), 21);
    reads.addAdapter(22, adapterName(named.guid));
    RasConnectionRow vivo{101, "Vivo 3G", "{NO-MATCH}"};
    RasConnectionRow claro{102, "Claro", byGuid.guid};
    RasConnectionRow tim{103, "TIM", "{OTHER}"};
    reads.addRasConnection(vivo);
    reads.addRasConnection(claro);
    reads.addRasConnection(tim);
    reads.setRasProjection(101, "10.64.0.9");
    reads.setRasProjection(103, "10.64.0.7");

    NetworkInterfaceList list;
    ASSERT_TRUE(fillInterfaceList(list));
    ASSERT_EQ(list.list.count(), 3);
    EXPECT_EQ(list.list[0]->prettyName, "Claro");
    EXPECT_EQ(list.list[1]->prettyName, "TIM");
    EXPECT_EQ(list.list[2]->prettyName, "Rede da casa");   // a connection name is kept
}

TEST_F(InterfaceListTest, MtuFromTheNewerEntryTheRegistryOrTheEntry) {
    AdapterKeys keys;
    keys.setMtu(1300);
    InterfaceEntryRow e = entry(6, 1200, "x");
    reads.setIpInterfaceMtu(4, 1400);
    {
        VersionOverride v(12);
        EXPECT_EQ(getInterfaceMtu(4, &e, keys.guid.c_str()), 1400);
        EXPECT_EQ(getInterfaceMtu(5, &e, keys.guid.c_str()), 1300);   // no newer entry for 5
        EXPECT_EQ(getInterfaceMtu(5, &e, nullptr), 1200);
        EXPECT_EQ(getInterfaceMtu(5, nullptr, "{none}"), 1500);
    }
    VersionOverride v(10);   // the newer entry is not asked for on older systems
    EXPECT_EQ(getInterfaceMtu(4, &e, keys.guid.c_str()), 1300);
    // Registry values that are no positive number are passed over.
    AdapterKeys text, negative;
    text.setMtuText("1300");
    negative.setMtu(0xFFFFFFFFu);
    EXPECT_EQ(getInterfaceMtu(4, &e, text.guid.c_str()), 1200);
    EXPECT_EQ(getInterfaceMtu(4, &e, negative.guid.c_str()), 1200);
}

TEST_F(InterfaceListTest, ConnectionNamesByGuidAndByIndex) {
    AdapterKeys keys;
    keys.setName("Wi-Fi");
    EXPECT_EQ(connectionName(keys.guid.c_str()), "Wi-Fi");
    EXPECT_EQ(connectionName(nullptr), "");
    EXPECT_EQ(connectionName(""), "");
    EXPECT_EQ(connectionName((keys.guid + "\\..\\x").c_str()), "");
    reads.addAdapter(7, adapterName(keys.guid));
    EXPECT_EQ(connectionNameOfIndex(7), "Wi-Fi");
    EXPECT_EQ(connectionNameOfIndex(8), "");
    const std::vector<AdapterRow> table = {{8, adapterName(keys.guid)}};
    EXPECT_EQ(connectionNameOfIndex(8, &table), "Wi-Fi");
}

// Wine's adapters as the system's reads give them (Wine keeps no connection names: the
// pretty names are empty there).
TEST(SystemInterfaceList, WineAdaptersAreListedWithTheirGuidTypeAndMtu) {
    NetworkInterfaceList list;
    ASSERT_TRUE(fillInterfaceList(list));
    ASSERT_GT(list.list.count(), 0);
    for (int i = 0; i < list.list.count(); ++i) {
        const NetworkInterface& a = *list.list[i];
        EXPECT_EQ(a.uglyName.c_str()[0], '{') << a.uglyName.c_str();
        EXPECT_NE(a.mediaType, "");
        EXPECT_GT(a.mtu, 0);
    }
}
