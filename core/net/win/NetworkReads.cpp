/*
 * Reads the host's IP Helper and Remote Access tables through a NetworkReads interface and returns
 * them as plain rows. It also adds and removes addresses and proxy-ARP entries, and tests whether
 * an address can be bound. The functions that may be missing are loaded from IPHLPAPI.DLL once, by
 * a static initializer; the other calls are linked directly. Table reads share a routine that
 * grows the buffer until the table fits, and a routine that caps the row count at what the bytes
 * can hold. networkReads returns the implementation set through setNetworkReads, or the system's
 * one when none is set.
 */
#include "core/net/win/NetworkReads.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ras.h>
#include <raserror.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "core/net/BoundedText.h"
#include "core/net/win/RouteQueries.h"

namespace {

using GetIpAddrTableFn = DWORD(WINAPI*)(PMIB_IPADDRTABLE, PULONG, BOOL);
using GetBestRouteFn = DWORD(WINAPI*)(DWORD, DWORD, PMIB_IPFORWARDROW);
using GetBestInterfaceFn = DWORD(WINAPI*)(IPAddr, PDWORD);
using GetIpInterfaceEntryFn = DWORD(WINAPI*)(PMIB_IPINTERFACE_ROW);
using AnyFn = FARPROC;

// Written once, before any thread of ours starts (see g_bindAtStart), then only read.
struct IpHelperBinding {
    // This stays null when the library cannot be loaded, and the binding then reports itself
    // absent.
    HMODULE library = nullptr;
    GetIpAddrTableFn getIpAddrTable = nullptr;
    GetBestRouteFn getBestRoute = nullptr;
    GetBestInterfaceFn getBestInterface = nullptr;
    AnyFn getIpInterfaceTable = nullptr;
    GetIpInterfaceEntryFn getIpInterfaceEntry = nullptr;
    AnyFn setIpInterfaceEntry = nullptr;
    AnyFn freeMibTable = nullptr;
    bool present = false;
};

template <typename T>
T lookUp(HMODULE library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// The three table functions decide the result. The others are looked up, and their pointers are
// null when they are not found.
IpHelperBinding bind() {
    IpHelperBinding b;
    b.library = ::LoadLibraryA("IPHLPAPI.DLL");
    if (!b.library) return b;
    b.getIpAddrTable = lookUp<GetIpAddrTableFn>(b.library, "GetIpAddrTable");
    b.getBestRoute = lookUp<GetBestRouteFn>(b.library, "GetBestRoute");
    b.getBestInterface = lookUp<GetBestInterfaceFn>(b.library, "GetBestInterface");
    b.getIpInterfaceTable = lookUp<AnyFn>(b.library, "GetIpInterfaceTable");
    b.getIpInterfaceEntry = lookUp<GetIpInterfaceEntryFn>(b.library, "GetIpInterfaceEntry");
    b.setIpInterfaceEntry = lookUp<AnyFn>(b.library, "SetIpInterfaceEntry");
    b.freeMibTable = lookUp<AnyFn>(b.library, "FreeMibTable");
    // If any of the three functions is missing, the library is freed and a binding with every
    // pointer null is returned. Callers therefore test each pointer before calling it.
    b.present = b.getIpAddrTable && b.getBestRoute && b.getBestInterface;
    if (!b.present) {
        // Without the three the rest is of no use either.
        IpHelperBinding none;
        ::FreeLibrary(b.library);
        return none;
    }
    return b;
}

const IpHelperBinding& binding() {
    // A function-local static, so the library is loaded and searched only once.
    static const IpHelperBinding b = bind();
    return b;
}

// The binding is made by a static initialiser, before main and its threads.
[[maybe_unused]] const bool g_bindAtStart = binding().present;

// The two-step read of a table: while the call answers insufficient buffer, the buffer
// grows to what it asked for. The number of rounds is bounded: a table that keeps
// growing between the calls gives up rather than spin.
template <typename Call>
bool readTable(std::vector<unsigned char>& buffer, Call call) {
    // An empty buffer starts with size 0, so the first call passes null and asks for the size. For
    // example, a call that answers insufficient buffer with 240 gets 240 zeroed bytes, and the
    // second call fills them.
    ULONG size = static_cast<ULONG>(buffer.size());
    for (int round = 0; round < 16; ++round) {
        const DWORD rc = call(buffer.empty() ? nullptr : buffer.data(), &size);
        if (rc == NO_ERROR) {
            // On success the buffer is cut down to the bytes the call reported, and never grown
            // past what was allocated.
            if (size > buffer.size()) size = static_cast<ULONG>(buffer.size());
            buffer.resize(size);
            return true;
        }
        // The read fails on any other error, and also when the requested size is not larger than
        // the current buffer, because another round would fail the same way.
        if (rc != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return false;
        buffer.assign(size, 0);
    }
    return false;
}

// Rows of a table that reads as {DWORD count; Row table[]}, as many as the bytes hold.
template <typename Table, typename Row>
size_t tableRows(const std::vector<unsigned char>& buffer) {
    // A buffer too small to hold the count has no rows.
    if (buffer.size() < sizeof(DWORD)) return 0;
    DWORD declared;
    std::memcpy(&declared, buffer.data(), sizeof declared);
    return rowsThatFit(declared, offsetof(Table, table), sizeof(Row), buffer.size());
}

std::string narrow(const wchar_t* text, size_t capacity) {
    // The length is limited to `capacity`, so a name without a terminator stops at the end of its
    // array.
    const size_t length = ::wcsnlen(text, capacity);
    if (length == 0) return std::string();
    // The first call gets the UTF-8 length and the second one converts; any failure or mismatch
    // gives an empty string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, text, int(length), &out[0], n, nullptr, nullptr) != n) return std::string();
    return out;
}

std::string guidText(const GUID& g) {
    char text[40];
    // 36 characters between two braces, plus the terminator, fit in the 40-byte buffer.
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void toRow(const MIB_IPFORWARDROW& r, ForwardRow& row) {
    row.destination = r.dwForwardDest;
    row.mask = r.dwForwardMask;
    row.nextHop = r.dwForwardNextHop;
    row.index = r.dwForwardIfIndex;
    // Only the first metric of the route is kept.
    row.metric = r.dwForwardMetric1;
}

class SystemNetworkReads : public NetworkReads {
public:
    bool ipHelperPresent() override { return binding().present; }

    bool addressTable(std::vector<AddressRow>& rows, bool sorted) override {
        rows.clear();
        const IpHelperBinding& b = binding();
        // GetIpAddrTable is bound at run time, so a missing function fails here without a call.
        if (!b.getIpAddrTable) return false;
        std::vector<unsigned char> buffer;
        if (!readTable(buffer, [&](unsigned char* p, ULONG* size) {
                return b.getIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(p), size, sorted ? TRUE : FALSE);
            }))
            return false;
        const size_t n = tableRows<MIB_IPADDRTABLE, MIB_IPADDRROW>(buffer);
        const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
        for (size_t i = 0; i < n; ++i) rows.push_back({table->table[i].dwAddr, table->table[i].dwMask, table->table[i].dwIndex});
        return true;
    }

    bool forwardTable(std::vector<ForwardRow>& rows) override {
        rows.clear();
        std::vector<unsigned char> buffer;
        if (!readTable(buffer, [](unsigned char* p, ULONG* size) {
                // GetIpForwardTable is linked directly, not looked up, so no pointer is checked.
                return ::GetIpForwardTable(reinterpret_cast<PMIB_IPFORWARDTABLE>(p), size, FALSE);
            }))
            return false;
        const size_t n = tableRows<MIB_IPFORWARDTABLE, MIB_IPFORWARDROW>(buffer);
        const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.data());
        rows.resize(n);
        for (size_t i = 0; i < n; ++i) toRow(table->table[i], rows[i]);
        return true;
    }

    unsigned long bestRoute(uint32_t destination, ForwardRow& row) override {
        const IpHelperBinding& b = binding();
        // When the function is missing, the system's "procedure not found" code is returned and
        // the row is left as it was.
        if (!b.getBestRoute) return ERROR_PROC_NOT_FOUND;
        MIB_IPFORWARDROW r{};
        const DWORD rc = b.getBestRoute(destination, 0, &r);
        if (rc == NO_ERROR) toRow(r, row);
        return rc;
    }

    bool neighbourTable(std::vector<NeighbourRow>& rows) override {
        rows.clear();
        std::vector<unsigned char> buffer;
        if (!readTable(buffer, [](unsigned char* p, ULONG* size) {
                return ::GetIpNetTable(reinterpret_cast<PMIB_IPNETTABLE>(p), size, FALSE);
            }))
            return false;
        const size_t n = tableRows<MIB_IPNETTABLE, MIB_IPNETROW>(buffer);
        const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.data());
        rows.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const MIB_IPNETROW& r = table->table[i];
            rows[i].address = r.dwAddr;
            rows[i].index = r.dwIndex;
            rows[i].physicalLength = r.dwPhysAddrLen;
            // The whole hardware-address array is copied; physicalLength says how many bytes are
            // meaningful.
            std::memcpy(rows[i].physical, r.bPhysAddr, sizeof rows[i].physical);
        }
        return true;
    }

    unsigned long sendArp(uint32_t address, uint8_t* physical, uint32_t* length) override {
        // The answer buffer holds 8 bytes. The copy is limited both by the caller's room and by
        // this size. For example, a 6-byte answer with *length 6 copies 6 bytes.
        ULONG answer[2] = {0, 0};
        ULONG size = sizeof answer;
        const DWORD rc = ::SendARP(address, 0, answer, &size);
        if (rc != NO_ERROR) return rc;
        if (size > *length) size = *length;
        if (size > sizeof answer) size = sizeof answer;
        std::memcpy(physical, answer, size);
        *length = size;
        return NO_ERROR;
    }

    bool interfaceTable(std::vector<AdapterRow>& rows) override {
        rows.clear();
        std::vector<unsigned char> buffer;
        if (!readTable(buffer, [](unsigned char* p, ULONG* size) {
                const DWORD rc = ::GetInterfaceInfo(reinterpret_cast<PIP_INTERFACE_INFO>(p), size);
                // ERROR_NO_DATA becomes success with size 0. The buffer is then empty, and the
                // check further down returns true with no rows.
                if (rc != ERROR_NO_DATA) return rc;
                *size = 0;   // a host without adapters: an empty table, not a failure
                return DWORD(NO_ERROR);
            }))
            return false;
        if (buffer.size() < sizeof(LONG)) return true;
        LONG declared;
        std::memcpy(&declared, buffer.data(), sizeof declared);
        // A negative count from the table is treated as zero.
        const size_t n = rowsThatFit(declared < 0 ? 0 : uint64_t(declared), offsetof(IP_INTERFACE_INFO, Adapter),
                                     sizeof(IP_ADAPTER_INDEX_MAP), buffer.size());
        const auto* info = reinterpret_cast<const IP_INTERFACE_INFO*>(buffer.data());
        for (size_t i = 0; i < n; ++i)
            rows.push_back({info->Adapter[i].Index, narrow(info->Adapter[i].Name, MAX_ADAPTER_NAME)});
        return true;
    }

    bool interfaceEntry(uint32_t index, InterfaceEntryRow& row) override {
        MIB_IFROW r{};
        r.dwIndex = index;
        if (::GetIfEntry(&r) != NO_ERROR) return false;
        row.type = r.dwType;
        row.mtu = r.dwMtu;
        // The description is read up to its declared length, but never past the array.
        row.description = boundedText(reinterpret_cast<const char*>(r.bDescr), r.dwDescrLen, sizeof r.bDescr);
        row.physicalLength = r.dwPhysAddrLen;
        std::memcpy(row.physical, r.bPhysAddr, sizeof row.physical);
        return true;
    }

    bool ipInterfaceMtu(uint32_t index, uint32_t& mtu) override {
        const IpHelperBinding& b = binding();
        if (!b.getIpInterfaceEntry) return false;
        // Filled by hand: the system's initialiser for this row is absent on some systems.
        MIB_IPINTERFACE_ROW r;
        std::memset(&r, 0, sizeof r);
        // The family and the interface index are the keys the lookup uses; the rest of the row is
        // its output.
        r.Family = AF_INET;
        r.InterfaceIndex = index;
        if (b.getIpInterfaceEntry(&r) != NO_ERROR) return false;
        mtu = r.NlMtu;
        return true;
    }

    bool rasConnections(std::vector<RasConnectionRow>& rows) override {
        rows.clear();
        std::vector<RASCONNA> entries(1);
        DWORD count = 0;
        for (int round = 0;; ++round) {
            // The size field is set again in each round because assign() replaces the entries with
            // blank ones.
            entries[0].dwSize = sizeof(RASCONNA);
            DWORD bytes = DWORD(entries.size() * sizeof(RASCONNA));
            count = 0;
            const DWORD rc = ::RasEnumConnectionsA(entries.data(), &bytes, &count);
            if (rc == 0) break;
            // Gives up on any error other than a too-small buffer, and after eight rounds of
            // growing.
            if (rc != ERROR_BUFFER_TOO_SMALL || round >= 8) return false;
            // The reported byte count is rounded up to whole entries. For example,
            // 3·sizeof(RASCONNA)+1 bytes gives 4 entries.
            const size_t wanted = (bytes + sizeof(RASCONNA) - 1) / sizeof(RASCONNA);
            // A request no larger than the current buffer would repeat the same failure, so the
            // call fails instead.
            if (wanted <= entries.size()) return false;
            try {
                const RASCONNA blank{};
                entries.assign(wanted, blank);
            } catch (const std::bad_alloc&) {
                std::printf("Memory alloc failed!\n");
                return false;
            }
        }
        // The count is limited to the entries allocated, so a larger count from the system cannot
        // index past the vector.
        if (count > entries.size()) count = DWORD(entries.size());
        for (DWORD i = 0; i < count; ++i) {
            const RASCONNA& c = entries[i];
            RasConnectionRow row;
            row.handle = reinterpret_cast<uintptr_t>(c.hrasconn);
            row.entryName = boundedText(c.szEntryName, sizeof c.szEntryName, sizeof c.szEntryName);
            row.guidText = guidText(c.guidEntry);
            rows.push_back(row);
        }
        return true;
    }

    bool rasProjectedAddress(const RasConnectionRow& connection, std::string& address) override {
        RASPPPIPA ip{};
        ip.dwSize = sizeof ip;
        DWORD size = sizeof ip;
        // The handle is stored as a 64-bit integer in the row and converted back to a pointer
        // here.
        if (::RasGetProjectionInfoA(reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(connection.handle)), RASP_PppIp,
                                    &ip, &size) != 0)
            return false;
        address = boundedText(ip.szIpAddress, sizeof ip.szIpAddress, sizeof ip.szIpAddress);
        return true;
    }

    unsigned long addIpAddress(uint32_t address, uint32_t mask, uint32_t index, unsigned long* context) override {
        ULONG nteContext = 0, nteInstance = 0;
        const DWORD rc = ::AddIPAddress(address, mask, index, &nteContext, &nteInstance);
        // Only the context is kept, because it is what deleteIpAddress needs; the instance value
        // is discarded.
        if (rc == NO_ERROR) *context = nteContext;
        return rc;
    }

    unsigned long deleteIpAddress(unsigned long context) override { return ::DeleteIPAddress(context); }

    unsigned long createProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) override {
        return ::CreateProxyArpEntry(network, mask, index);
    }

    unsigned long deleteProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) override {
        return ::DeleteProxyArpEntry(network, mask, index);
    }

    BindResult bindUdp(uint32_t address, int* error) override {
        const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s == INVALID_SOCKET) {
            *error = ::WSAGetLastError();
            return BindResult::NoSocket;
        }
        // A child started meanwhile must not keep the probe's socket.
        if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
            *error = int(::GetLastError());
            ::closesocket(s);
            return BindResult::NoSocket;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = address;
        // The port is 0, so only the address is tested. The socket is closed on every path and
        // exists only for this check.
        const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::closesocket(s);
        return bound ? BindResult::Bound : BindResult::Refused;
    }
};

SystemNetworkReads& systemReads() {
    // Allocated on the heap and never deleted, so the reference stays valid during static
    // destruction.
    static SystemNetworkReads& r = *new SystemNetworkReads;
    return r;
}

// Null means the system's implementation is in use.
std::atomic<NetworkReads*> g_reads{nullptr};

}  // namespace

bool loadIpHelperFunctions() { return binding().present; }

NetworkReads& systemNetworkReads() { return systemReads(); }

NetworkReads& networkReads() {
    NetworkReads* r = g_reads.load();
    return r ? *r : systemReads();
}

NetworkReads* setNetworkReads(NetworkReads* reads) {
    NetworkReads* previous = g_reads.exchange(reads);
    // Returns the system's object when nothing had been set, so the caller always gets something
    // it can pass back.
    return previous ? previous : &systemReads();
}
