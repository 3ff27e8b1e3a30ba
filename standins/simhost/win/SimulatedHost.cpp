#include "standins/simhost/win/SimulatedHost.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/codec/DottedAddress.h"
#include "standins/firewall/win/FakeFirewall.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "standins/simdevices/win/SimulatedProbeTraffic.h"

namespace {

using namespace simhost;

uint32_t dotted(const char* text) {
    uint32_t a = 0;
    parseDottedAddress(text, std::strlen(text), &a, DottedSyntax::Strict);
    return a;
}

InterfaceEntryRow entry(uint32_t type, const char* description, const uint8_t (&mac)[6]) {
    InterfaceEntryRow row;
    row.type = type;
    row.mtu = 1500;
    row.description = description;
    row.physicalLength = 6;
    std::memcpy(row.physical, mac, 6);
    return row;
}

}  // namespace

void describeSimulatedNetwork(FakeNetworkReads& reads) {
    static const uint8_t kLanMac[6] = {0x00, 0x15, 0x5D, 0x0A, 0x0B, 0x0C};
    static const uint8_t kAdapterMac[6] = {0x02, 0x50, 0xF2, 0x80, 0x50, 0x01};
    reads.addAddress(dotted("127.0.0.1"), dotted("255.0.0.0"), kLoopbackIndex);
    reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), kLanIndex);
    reads.addAddress(dotted("10.234.234.1"), dotted("255.255.255.0"), kAdapterIndex);
    reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("192.168.1.1"), kLanIndex);
    reads.addRoute(dotted("192.168.1.0"), dotted("255.255.255.0"), dotted("192.168.1.10"), kLanIndex);
    reads.addRoute(dotted("10.234.234.0"), dotted("255.255.255.0"), dotted("10.234.234.1"), kAdapterIndex);
    reads.addRoute(dotted("127.0.0.0"), dotted("255.0.0.0"), dotted("127.0.0.1"), kLoopbackIndex);
    reads.addAdapter(kLanIndex, "\\DEVICE\\TCPIP_{6C1A4D02-5E1B-4C47-9A53-0D3B1E6F7A10}");
    reads.addAdapter(kAdapterIndex, "\\DEVICE\\TCPIP_{A3E9C6B1-27D4-4F0E-8B5C-91F2D7E4C0A8}");
    reads.setInterfaceEntry(kLanIndex, entry(6, "Simulated Ethernet Adapter", kLanMac));
    reads.setInterfaceEntry(kAdapterIndex, entry(24, "Corvane Virtual VPN Adapter", kAdapterMac));
}

void keepNoStandinRecords(SimulatedCaptureHost& host, FakeNetworkReads& reads, FakeFirewall& firewall) {
    reads.keepChanges = false;
    firewall.setKeepEvents(false);
    host.wfp->setKeepRecords(false);
    host.services.setKeepCalls(false);
}

namespace {

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string p(path, n);
    const size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The stand-ins' folder, and the driver tool's answer in it.
void prepareStandinFolder() {
    char value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableA("CV_STANDIN_DIR", value, sizeof value);
    std::string folder = n > 0 && n < sizeof value ? std::string(value, n) : std::string();
    if (folder.empty()) {
        const std::string program = programFolder();
        if (program.empty()) return;
        folder = program + "\\standins";
        if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            std::printf("Rede simulada: a pasta %s não pôde ser criada\n", folder.c_str());
            return;
        }
        if (!::SetEnvironmentVariableA("CV_STANDIN_DIR", folder.c_str())) return;
    }
    const std::string answer = folder + "\\drvrig-output.txt";
    if (::GetFileAttributesA(answer.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    FILE* f = std::fopen(answer.c_str(), "wb");
    if (!f) {
        std::printf("Rede simulada: %s não pôde ser escrito\n", answer.c_str());
        return;
    }
    const char text[] = "OK: adaptador virtual simulado\r\n";
    const bool written = std::fwrite(text, 1, sizeof text - 1, f) == sizeof text - 1;
    if (std::fclose(f) != 0 || !written) std::printf("Rede simulada: %s não pôde ser escrito\n", answer.c_str());
}

bool settingOn() {
    char value[16];
    const DWORD n = ::GetEnvironmentVariableA("CV_SIMULATED_NETWORK", value, sizeof value);
    return n > 0 && n < sizeof value && _stricmp(value, "on") == 0;
}

}  // namespace

bool startSimulatedHostWhenAsked() {
    if (!settingOn()) return false;
    static const bool started = [] {
        // For the life of the process: threads of the services use them until it ends.
        auto* host = new SimulatedCaptureHost(true);
        auto* reads = new FakeNetworkReads;
        auto* firewall = new FakeFirewall;
        describeSimulatedNetwork(*reads);
        keepNoStandinRecords(*host, *reads, *firewall);
        setNetworkReads(reads);
        setFirewallRulesOpener(firewall->opener());
        new SimulatedProbeTraffic(host->wfp);
        prepareStandinFolder();
        std::printf("Rede simulada: dispositivos de captura, rede, firewall e ferramentas de fora simulados\n");
        std::fflush(stdout);
        return true;
    }();
    return started;
}
