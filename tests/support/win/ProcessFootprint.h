// What the test process holds at one moment: its open handles, its threads, and the bytes
// of the blocks in use in every heap of the process (the CRT's included), for tests that
// check that repeated work gives back what it took.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

namespace testsupport {

struct ProcessFootprint {
    long handles = -1;   // -1: could not be read
    long threads = -1;
    int64_t heapBytes = -1;
};

// Bytes in use in every heap of the process; -1 when a heap cannot be walked.
inline int64_t liveHeapBytes() {
    std::vector<HANDLE> heaps(64);
    DWORD n = ::GetProcessHeaps(DWORD(heaps.size()), heaps.data());
    if (n > heaps.size()) {
        heaps.resize(n + 16);
        n = ::GetProcessHeaps(DWORD(heaps.size()), heaps.data());
    }
    if (n == 0 || n > heaps.size()) return -1;
    int64_t total = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (!::HeapLock(heaps[i])) return -1;
        PROCESS_HEAP_ENTRY e{};
        e.lpData = nullptr;
        while (::HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += int64_t(e.cbData);
        const DWORD end = ::GetLastError();
        ::HeapUnlock(heaps[i]);
        if (end != ERROR_NO_MORE_ITEMS) return -1;
    }
    return total;
}

// The handle and thread counts of this process as the system's process list gives them
// (GetProcessHandleCount answers 0 under Wine); false when the list cannot be read.
inline bool handlesAndThreads(long& handles, long& threads) {
    using Query = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<Query>(::GetProcAddress(ntdll, "NtQuerySystemInformation")) : nullptr;
    if (!query) return false;
    std::vector<unsigned char> buffer(1 << 20);
    for (int tries = 0; tries < 4; ++tries) {
        ULONG needed = 0;
        const NTSTATUS status = query(SystemProcessInformation, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == 0) break;
        if (status != NTSTATUS(0xC0000004L) || tries == 3) return false;   // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2 + needed);
    }
    const DWORD self = ::GetCurrentProcessId();
    for (size_t at = 0;;) {
        const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
        if (DWORD(ULONG_PTR(p->UniqueProcessId)) == self) {
            handles = long(p->HandleCount);
            threads = long(p->NumberOfThreads);
            return true;
        }
        if (p->NextEntryOffset == 0) return false;
        at += p->NextEntryOffset;
    }
}

inline ProcessFootprint processFootprint() {
    ProcessFootprint f;
    long handles = -1, threads = -1;
    if (handlesAndThreads(handles, threads)) {
        f.handles = handles;
        f.threads = threads;
    }
    f.heapBytes = liveHeapBytes();
    return f;
}

}  // namespace testsupport
